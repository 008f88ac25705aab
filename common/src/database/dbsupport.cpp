/*
 * Helps to store records: reads the links between parents and children, executes statements with
 * bound values, makes time stamps, and undoes changes to a record's reserved members. The query
 * helpers share one pattern: a CStatementHandle on the caller's connection, bindAll(), one step(),
 * and printError() when either fails. Time stamps and the journal keep their state per thread, so
 * they need no lock. A journal gathers values through note() while it is the thread's newest one,
 * and puts them back only when restore() is called.
 */
#include "database/dbsupport.h"

#include "database/dbconnection.h"
#include "database/dbstatement.h"
#include "database/statementhandle.h"
#include "orv/clock.h"

#include <QDateTime>
#include <QLocale>

#include <cstdio>
#include <ctime>
#include <limits>

namespace orvdb {

const QString kListSeparator = QStringLiteral("|$|");
const QString kColumnSeparator = QStringLiteral("_h_");
const QString kIdColumn = QStringLiteral("h_id_h_LONGLONG");
const QString kHId = QStringLiteral("h_id");

namespace {

// Order matters: note() and restore() treat the first two as 64-bit integers and the rest as text.
// kHId is copied here, so it must stay defined above.
const QString kReserved[5] = {kHId, QStringLiteral("attachable_id"), QStringLiteral("attachable_type"),
                              QStringLiteral("created_at"), QStringLiteral("update_at")};

}  // namespace

QString linkKey(const QString& childType, const QString& memberName)
{
    return (childType + kColumnSeparator + memberName).trimmed();
}

QVector<ChildLink> readChildLinks(const QSharedPointer<CDBConnection>& conn, const QString& memberName,
                                  const QString& parentClass, int parentId, const QString& prefix, bool* ok)
{
    QVector<ChildLink> links;
    if (ok)
        *ok = false;
    if (!conn || parentClass.isEmpty() || parentId <= 0)
        return links;
    QVariantList binds{qlonglong(parentId)};
    QString sql;
    if (memberName.isEmpty()) {
        // A table name cannot be a bound parameter, so the class name goes into the text while the
        // values are bound. For class Foo the table is Foo_polymorphic.
        sql = QStringLiteral("SELECT child_id , child_type, child_name FROM  %1_polymorphic WHERE parent_id=?1"
                             " ORDER BY h_id")
                  .arg(parentClass);
    } else {
        sql = QStringLiteral("SELECT child_id , child_type , child_name FROM  %1_polymorphic WHERE parent_id=?1"
                             " AND child_name=?2 ORDER BY h_id")
                  .arg(parentClass);
        binds.append(memberName);
    }
    CStatementHandle stmt(conn, sql);
    if (!stmt)
        return links;
    if (!bindAll(stmt.get(), binds) || !stmt->step()) {
        stmt->printError(prefix);
        return links;
    }
    if (ok)
        *ok = true;
    // step() succeeds without a row too: an empty list with ok true can mean that the parent has
    // no links, with ok false that the query did not run.
    bool more = stmt->columnCount() > 0;
    while (more) {
        ChildLink link;
        link.childId = stmt->columnInt(0, nullptr);
        link.childType = stmt->columnText(1, nullptr);
        link.childName = stmt->columnText(2, nullptr);
        if (link.childId != 0 && !link.childType.isEmpty() && !link.childName.isEmpty())
            links.append(link);
        more = stmt->nextRow();
    }
    return links;
}

bool bindAll(CDBStatement* stmt, const QVariantList& binds)
{
    for (int i = 0; i < binds.size(); ++i) {
        const QVariant& v = binds.at(i);
        const int type = v.userType();
        // Only Int and LongLong go in as integers; other types pass through toString(), so a bool
        // is bound as the text true or false. SQLite counts parameters from 1, hence i + 1.
        const bool bound = (type == QMetaType::LongLong || type == QMetaType::Int)
                               ? stmt->bindInt64(i + 1, v.toLongLong())
                               : stmt->bindText(i + 1, v.toString());
        if (!bound)
            return false;
    }
    return true;
}

bool executeOrRollback(const QSharedPointer<CDBConnection>& conn, const QString& sql, const QVariantList& binds,
                       bool rollbackOnFailure, const QString& prefix)
{
    if (!conn || sql.isEmpty())
        return false;
    bool ok;
    {
        // The handle's scope ends before the ROLLBACK below, and the error is printed inside it,
        // while the connection's message is still that of this failure.
        CStatementHandle stmt(conn, sql);
        if (!stmt)
            return false;
        ok = bindAll(stmt.get(), binds) && stmt->step();
        if (!ok)
            stmt->printError(prefix);
    }
    // The nested call passes false, so a failing ROLLBACK is not followed by another.
    if (!ok && rollbackOnFailure)
        executeOrRollback(conn, QStringLiteral("ROLLBACK"), QVariantList(), false, prefix);
    return ok;
}

QString sqlLiteral(const QString& value)
{
    QString quoted = value;
    // O'Neil becomes 'O''Neil'.
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString timeStampOf(qint64 msecsSinceEpoch)
{
    // Formatted by hand: QDateTime's local-time formatting costs more than the
    // insert of the row it stamps.
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    qint64 seconds = msecsSinceEpoch / 1000;
    int millis = static_cast<int>(msecsSinceEpoch % 1000);
    // Division rounds towards zero: -1 ms gives second 0 and -1 ms, which becomes second -1 and
    // 999 ms.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const time_t t = static_cast<time_t>(seconds);
    struct tm local;
    if (!localtime_r(&t, &local))
        return QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch),
                                     QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap"));
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char text[48];
    std::snprintf(text, sizeof text, "%s-%02d-%04d %02d:%02d:%02d:%03d %s", months[local.tm_mon % 12], local.tm_mday,
                  local.tm_year + 1900, hour12, local.tm_min, local.tm_sec, millis, local.tm_hour < 12 ? "am" : "pm");
    return QString::fromLatin1(text);
}

QString timeStamp()
{
    // A save of many records stamps each twice: one text per millisecond.
    thread_local qint64 stamped = std::numeric_limits<qint64>::min();
    thread_local QString text;
    const qint64 now = CClock::current()->wallMs();
    if (now != stamped) {
        text = timeStampOf(now);
        stamped = now;
    }
    return text;
}

namespace {
thread_local CReservedJournal* t_journal = nullptr;
}  // namespace

// Journals nest: the newest takes the notes, and its end gives the place back to the one before,
// so they must end in reverse order of creation, as locals in nested scopes do.
CReservedJournal::CReservedJournal() : m_previous(t_journal)
{
    t_journal = this;
}

CReservedJournal::~CReservedJournal()
{
    t_journal = m_previous;
}

void CReservedJournal::note(CHIntent* record)
{
    if (!t_journal || !record)
        return;
    Entry entry;
    // Only the pointer is kept, so the record has to live until the last restore().
    entry.record = record;
    for (int i = 0; i < 5; ++i) {
        const QString& name = kReserved[i];
        // One look-up for a member of its own type, which the getter would
        // give back as it is.
        QVariant held = record->value(name);
        entry.present[i] = held.isValid();
        if (!entry.present[i])
            continue;
        const int type = i <= 1 ? QMetaType::LongLong : QMetaType::QString;
        bool ok = false;
        // A value of another type is converted now, and restore() writes it back in the converted
        // type.
        if (held.userType() == type)
            entry.values[i] = std::move(held);
        else if (i <= 1)
            entry.values[i] = record->getLongLong(name, ok);
        else
            entry.values[i] = record->getString(name, ok);
    }
    t_journal->m_entries.push_back(std::move(entry));
}

void CReservedJournal::restore() const
{
    // Newest first, so that a record noted twice ends with its oldest values.
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it) {
        const Entry& entry = *it;
        for (int i = 0; i < 5; ++i) {
            const QString& name = kReserved[i];
            // A member that was missing when noted is removed: a new record given h_id 7 after the
            // note has no h_id again.
            if (!entry.present[i])
                entry.record->removeMember(name);
            else if (i <= 1)
                entry.record->setLongLong(name, entry.values[i].toLongLong());
            else
                entry.record->setString(name, entry.values[i].toString());
        }
    }
}

}  // namespace orvdb
