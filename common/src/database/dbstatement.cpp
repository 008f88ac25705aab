/*
 * Runs one SQL text through SQLite: compile, bind, first step, then row after row. m_lastResult is
 * the gate between these phases. Binding and step() go on only from SQLITE_OK, nextRow() from OK
 * or ROW, and the column getters answer only on ROW, so a failure at one stage blocks the later
 * ones. step() leaves ROW or DONE behind on success, hence a second run needs rewind() first.
 * prepare() and step() wait out locks held by others; nextRow() does not.
 */
#include "database/dbstatement.h"

#include "database/dbconnection.h"
#include "database/dbreport.h"
#include "orv/clock.h"

#include <QRandomGenerator>
#include <sqlite3.h>

namespace {

CDBStatement::BusyPause& busyPause()
{
    static CDBStatement::BusyPause pause;
    return pause;
}

void pauseWhileBusy()
{
    // A random 0 to 249 ms keeps two waiting processes from retrying in step with each other.
    const int ms = static_cast<int>(QRandomGenerator::global()->bounded(250));
    if (busyPause())
        busyPause()(ms);
    else
        CClock::current()->sleepMs(ms, CClock::Purpose::General);
}

}  // namespace

void CDBStatement::setBusyPause(BusyPause pause)
{
    busyPause() = std::move(pause);
}

CDBStatement::CDBStatement() = default;

CDBStatement::CDBStatement(const QString& sql, CDBConnection* owner)
    : m_sql(sql.toUtf8()), m_sqlText(sql), m_owner(owner)
{}

CDBStatement::~CDBStatement()
{
    if (m_handle)
        sqlite3_finalize(m_handle);
}

bool CDBStatement::prepare()
{
    sqlite3* db = m_owner ? m_owner->handle() : nullptr;
    if (!db) {
        m_lastResult = SQLITE_MISUSE;
        return false;
    }
    // Reading the schema takes a lock too: another process's lock is waited
    // out here as in step().
    m_lastResult = sqlite3_prepare_v2(db, m_sql.constData(), m_sql.size() + 1, &m_handle, &m_tail);
    while (m_lastResult == SQLITE_BUSY || m_lastResult == SQLITE_LOCKED) {
        if (m_handle) {
            sqlite3_finalize(m_handle);
            m_handle = nullptr;
        }
        // m_lastResult holds the primary code, in which a stale snapshot looks like plain
        // SQLITE_BUSY; the extended code tells them apart. Outside a transaction a retry can take
        // a new snapshot, so waiting helps there.
        if (sqlite3_extended_errcode(db) == SQLITE_BUSY_SNAPSHOT && !sqlite3_get_autocommit(db))
            break;
        pauseWhileBusy();
        m_lastResult = sqlite3_prepare_v2(db, m_sql.constData(), m_sql.size() + 1, &m_handle, &m_tail);
    }
    return m_lastResult == SQLITE_OK;
}

bool CDBStatement::step()
{
    // Both tests are needed: empty SQL compiles to SQLITE_OK without a handle.
    if (m_lastResult != SQLITE_OK || !m_handle) {
        reportFailure(QStringLiteral("Error while executing the statement "));
        return false;
    }
    m_lastResult = sqlite3_step(m_handle);
    while (m_lastResult == SQLITE_BUSY || m_lastResult == SQLITE_LOCKED) {
        sqlite3* db = sqlite3_db_handle(m_handle);
        // Inside a transaction whose read snapshot is out of date no retry can
        // ever succeed: report it instead of waiting for ever.
        if (sqlite3_extended_errcode(db) == SQLITE_BUSY_SNAPSHOT && !sqlite3_get_autocommit(db))
            break;
        pauseWhileBusy();
        m_lastResult = sqlite3_step(m_handle);
    }
    // True means that the statement ran, not that a row came: a SELECT without a match ends in
    // DONE with columnCount() 0, which is how a caller tells the two apart.
    if (m_lastResult == SQLITE_ROW) {
        m_columnCount = sqlite3_data_count(m_handle);
        return true;
    }
    if (m_lastResult == SQLITE_DONE || m_lastResult == SQLITE_OK) {
        m_columnCount = 0;
        return true;
    }
    m_columnCount = 0;
    reportFailure(QStringLiteral("Error while executing the statement "));
    return false;
}

bool CDBStatement::nextRow()
{
    // After DONE another sqlite3_step() would start the statement over, so the end of the rows has
    // to stop here.
    if ((m_lastResult != SQLITE_OK && m_lastResult != SQLITE_ROW) || !m_handle)
        return false;
    m_lastResult = sqlite3_step(m_handle);
    if (m_lastResult == SQLITE_ROW) {
        m_columnCount = sqlite3_data_count(m_handle);
        return true;
    }
    m_columnCount = 0;
    if (m_lastResult == SQLITE_DONE)
        return false;
    reportFailure(QStringLiteral("Failed getting the next row"));
    return false;
}

int CDBStatement::columnCount() const
{
    return m_columnCount;
}

bool CDBStatement::rowIsCurrent(int i) const
{
    return m_lastResult == SQLITE_ROW && m_handle && i >= 0 && i < m_columnCount;
}

QString CDBStatement::columnName(int i) const
{
    if (!rowIsCurrent(i))
        return QString(QLatin1String(""));
    const char* raw = sqlite3_column_name(m_handle, i);
    if (i >= m_columnNames.size())
        m_columnNames.resize(m_columnCount);
    // The bytes are compared, not the pointer: a name is decoded once per column, and again only
    // if SQLite reports a different one.
    QPair<QByteArray, QString>& cached = m_columnNames[i];
    if (cached.first.isNull() || cached.first != raw) {
        cached.first = QByteArray(raw ? raw : "");
        cached.second = QString::fromUtf8(cached.first);
    }
    return cached.second;
}

int CDBStatement::columnType(int i) const
{
    return rowIsCurrent(i) ? sqlite3_column_type(m_handle, i) : 0;
}

int CDBStatement::columnInt(int i, bool* ok) const
{
    const bool current = rowIsCurrent(i);
    if (ok)
        *ok = current;
    // ok speaks for the row and column only: SQL NULL reads as 0 with ok true. Values beyond 32
    // bits lose their upper half, so 4294967301 reads as 5; columnInt64() keeps them.
    return current ? sqlite3_column_int(m_handle, i) : 0;
}

qint64 CDBStatement::columnInt64(int i, bool* ok) const
{
    const bool current = rowIsCurrent(i);
    if (ok)
        *ok = current;
    return current ? sqlite3_column_int64(m_handle, i) : 0;
}

double CDBStatement::columnDouble(int i, bool* ok) const
{
    const bool current = rowIsCurrent(i);
    if (ok)
        *ok = current;
    return current ? sqlite3_column_double(m_handle, i) : 0.0;
}

QString CDBStatement::columnText(int i, bool* ok) const
{
    const bool current = rowIsCurrent(i);
    if (ok)
        *ok = current;
    if (!current)
        return QString(QLatin1String(""));
    // Text first, byte count second: the text call may convert the value to UTF-8, and the count
    // has to be that of the converted form. Passing the count also carries embedded zero
    // characters through.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_handle, i));
    return QString::fromUtf8(text, sqlite3_column_bytes(m_handle, i));
}

QByteArray CDBStatement::columnBlob(int i, bool* ok) const
{
    const bool current = rowIsCurrent(i);
    if (ok)
        *ok = current;
    if (!current)
        return QByteArray();
    const void* blob = sqlite3_column_blob(m_handle, i);
    return QByteArray(static_cast<const char*>(blob), sqlite3_column_bytes(m_handle, i));
}

int CDBStatement::parameterIndex(const QString& name) const
{
    if (m_lastResult != SQLITE_OK || !m_handle)
        return 0;
    return sqlite3_bind_parameter_index(m_handle, name.toUtf8().constData());
}

bool CDBStatement::bindInt(int index, int value)
{
    // A failed bind sticks: later binds and step() refuse until rewind(), so a caller may bind a
    // series and look only at the last result.
    if (m_lastResult != SQLITE_OK)
        return false;
    m_lastResult = sqlite3_bind_int(m_handle, index, value);
    return m_lastResult == SQLITE_OK;
}

bool CDBStatement::bindInt64(int index, qint64 value)
{
    if (m_lastResult != SQLITE_OK)
        return false;
    m_lastResult = sqlite3_bind_int64(m_handle, index, value);
    return m_lastResult == SQLITE_OK;
}

bool CDBStatement::bindDouble(int index, double value)
{
    if (m_lastResult != SQLITE_OK)
        return false;
    m_lastResult = sqlite3_bind_double(m_handle, index, value);
    return m_lastResult == SQLITE_OK;
}

bool CDBStatement::bindText(int index, const char* bytes, int length)
{
    if (m_lastResult != SQLITE_OK)
        return false;
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, which lets the overload below pass a
    // temporary.
    m_lastResult = sqlite3_bind_text(m_handle, index, bytes, length, SQLITE_TRANSIENT);
    return m_lastResult == SQLITE_OK;
}

bool CDBStatement::bindText(int index, const QString& text)
{
    // As UTF-8: invalid UTF-16 (a lone surrogate) becomes a replacement
    // character instead of swallowing its neighbour.
    const QByteArray bytes = text.toUtf8();
    // A null string is bound as empty text, not as SQL NULL.
    return bindText(index, bytes.isNull() ? "" : bytes.constData(), bytes.size());
}

bool CDBStatement::bindBlob(int index, const void* bytes, int length)
{
    if (m_lastResult != SQLITE_OK)
        return false;
    m_lastResult = sqlite3_bind_blob(m_handle, index, bytes, length, SQLITE_TRANSIENT);
    return m_lastResult == SQLITE_OK;
}

int CDBStatement::lastResult() const
{
    return m_lastResult;
}

QString CDBStatement::errorMessage() const
{
    sqlite3* db = m_owner ? m_owner->handle() : nullptr;
    return QString::fromUtf8(sqlite3_errmsg(db));
}

void CDBStatement::printError(const QString& prefix) const
{
    reportFailure(prefix + QStringLiteral(" Error"));
}

void CDBStatement::reportFailure(const QString& what) const
{
    // The code is this statement's own, but the message is the connection's latest, so report
    // before making another call on the same handle.
    ORV_DB_ERROR(QStringLiteral("%1 %2 :: %3").arg(what, QString::number(m_lastResult), errorMessage()));
}

void CDBStatement::rewind()
{
    if (m_handle) {
        // Reset ends the read the statement may still hold but keeps its bindings; without the
        // clearing, a parameter left unbound next time would carry the old value.
        sqlite3_reset(m_handle);
        sqlite3_clear_bindings(m_handle);
        m_lastResult = SQLITE_OK;
    }
    m_columnCount = 0;
}
