#include "database/dbconnectionpool.h"

#include "database/dbconnection.h"
#include "database/dbreport.h"
#include "database/dbstatement.h"
#include "database/statementhandle.h"

#include <sqlite3.h>

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
}

CDBConnectionPool::CDBConnectionPool() = default;

CDBConnectionPool::~CDBConnectionPool() = default;

CDBConnectionPool* CDBConnectionPool::instance()
{
    static CDBConnectionPool pool;
    return &pool;
}

void CDBConnectionPool::init(const QString& path)
{
    Lock locker(m_lock);
    // Start-up names the same file more than once: one that took its
    // configuration keeps it (the journal mode stays in the file), and its
    // pooled connection stays open.
    if (m_configured && path == m_path)
        return;
    // Connections to another file are never handed out for this one.
    if (path != m_path)
        m_free = QList<QSharedPointer<CDBConnection>>();
    m_path = path;
    m_configured = configure();
    if (!m_configured)
        ORV_DB_ERROR(QStringLiteral("Failed to enable WAL journal mode"));
}

QSharedPointer<CDBConnection> CDBConnectionPool::acquire()
{
    Lock locker(m_lock);
    if (!m_free.isEmpty())
        return m_free.takeFirst();
    QSharedPointer<CDBConnection> conn(new CDBConnection(m_path));
    conn->open();
    return conn;
}

void CDBConnectionPool::release(QSharedPointer<CDBConnection> conn, bool discard)
{
    if (discard)
        return;
    Lock locker(m_lock);
    // One handed out before a reset belongs to another set-up, and one made
    // while the pool had no database never opened.
    if (!conn || m_path.isEmpty() || conn->path() != m_path)
        return;
    conn->shrinkMemory();
    conn->finalizeAll();
    m_free.append(conn);
}

void CDBConnectionPool::reset()
{
    Lock locker(m_lock);
    m_path.clear();
    m_configured = false;
    m_free = QList<QSharedPointer<CDBConnection>>();
}

QString CDBConnectionPool::path() const
{
    Lock locker(m_lock);
    return m_path;
}

bool CDBConnectionPool::isConfigured() const
{
    Lock locker(m_lock);
    return m_configured;
}

bool CDBConnectionPool::readsAsDatabase(QString& why)
{
    QSharedPointer<CDBConnection> conn = acquire();
    bool reads = false;
    {
        // Reading the schema is what fails on a file that is not one.
        CStatementHandle stmt(conn.data(), QStringLiteral("SELECT count(*) FROM sqlite_master"));
        reads = stmt && stmt->lastResult() == SQLITE_OK && stmt->step();
        if (!reads)
            why = conn->isOpen() ? conn->errorMessage() : QStringLiteral("it cannot be opened");
    }
    release(conn, !reads);
    return reads;
}

int CDBConnectionPool::freeCount()
{
    Lock locker(m_lock);
    return m_free.size();
}

namespace {

// Runs one pragma; when expected is given, its answer must read back so.
bool runPragma(CDBConnection* conn, const QString& sql, const QString& expected = QString())
{
    CStatementHandle stmt(conn, sql);
    if (!stmt)
        return false;
    bool ok = stmt->step();
    if (ok && !expected.isNull() && stmt->columnCount() >= 1)
        ok = stmt->columnText(0, nullptr).toLower() == expected;
    return ok;
}

}  // namespace

bool CDBConnectionPool::configure()
{
    // Not given back: this connection closes when the configuration ends.
    QSharedPointer<CDBConnection> conn = acquire();
    return runPragma(conn.data(), QStringLiteral("PRAGMA journal_mode = WAL")) &&
           runPragma(conn.data(), QStringLiteral("PRAGMA journal_mode"), QStringLiteral("wal")) &&
           runPragma(conn.data(), QStringLiteral("PRAGMA cache_size = 10000")) &&
           runPragma(conn.data(), QStringLiteral("PRAGMA cache_size"), QStringLiteral("10000"));
}
