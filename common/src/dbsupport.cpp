/*
 * Reads the link rows of a parent record, binds statement parameters, and builds SQL literals and
 * time stamps. It also takes a snapshot of the reserved members across a tree of records and
 * writes them back on request. capture has to run before those members change, and the captured
 * records must still exist when restore runs.
 */
#include "dbsupport.h"

#include "dbconnection.h"
#include "dbstatement.h"

#include <QDateTime>
#include <QLocale>
#include <QSet>

namespace orvdb {

const QString kListSeparator = QStringLiteral("|$|");

namespace {

// The order matters: capture and restore treat the first two as integers, by the test i <= 1, and
// the rest as text.
const char* const kReserved[5] = {"h_id", "attachable_id", "attachable_type", "created_at", "update_at"};

}  // namespace

QString linkKey(const QString& childType, const QString& memberName)
{
    return (childType + QLatin1String("_h_") + memberName).trimmed();
}

QVector<ChildLink> readChildLinks(const QSharedPointer<CDBConnection>& conn, const QString& memberName,
                                  const QString& parentClass, int parentId, const QString& prefix, bool* ok)
{
    QVector<ChildLink> links;
    if (ok)
        *ok = false;
    // ok stays false here, which lets a caller tell an unusable request from a parent that has no
    // links.
    if (!conn || parentClass.isEmpty() || parentId <= 0)
        return links;
    QVariantList binds{qlonglong(parentId)};
    QString sql;
    if (memberName.isEmpty()) {
        // A parameter cannot stand for a table name, so the class name goes into the text and only
        // the values are bound.
        sql = QStringLiteral("SELECT child_id , child_type, child_name FROM  %1_polymorphic WHERE parent_id=?1"
                             " ORDER BY h_id")
                  .arg(parentClass);
    } else {
        sql = QStringLiteral("SELECT child_id , child_type , child_name FROM  %1_polymorphic WHERE parent_id=?1"
                             " AND child_name=?2 ORDER BY h_id")
                  .arg(parentClass);
        binds.append(memberName);
    }
    CDBStatement* stmt = conn->prepare(sql);
    if (!stmt)
        return links;
    if (!bindAll(stmt, binds) || !stmt->step()) {
        stmt->printError(prefix);
        conn->releaseStatement(&stmt);
        return links;
    }
    if (ok)
        *ok = true;
    bool more = stmt->columnCount() > 0;
    // The first step has already been made above, so a row is read before nextRow moves on.
    while (more) {
        ChildLink link;
        link.childId = stmt->columnInt(0, nullptr);
        link.childType = stmt->columnText(1, nullptr);
        link.childName = stmt->columnText(2, nullptr);
        // An incomplete row is left out, but reading goes on with the next one.
        if (link.childId != 0 && !link.childType.isEmpty() && !link.childName.isEmpty())
            links.append(link);
        more = stmt->nextRow();
    }
    conn->releaseStatement(&stmt);
    return links;
}

bool bindAll(CDBStatement* stmt, const QVariantList& binds)
{
    // Parameters count from 1 and the list from 0, so element 0 goes to ?1. The first failed bind
    // ends the loop.
    for (int i = 0; i < binds.size(); ++i) {
        const QVariant& v = binds.at(i);
        const int type = v.userType();
        const bool bound = (type == QMetaType::LongLong || type == QMetaType::Int)
            ? stmt->bindInt64(i + 1, v.toLongLong())
            : stmt->bindText(i + 1, v.toString());
        if (!bound)
            return false;
    }
    return true;
}

QString sqlLiteral(const QString& value)
{
    QString quoted = value;
    // For example, it's becomes 'it''s' once the outer quotes are added.
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString timeStamp()
{
    // The C locale keeps month names in English whatever the system language; with ap in the
    // format, hh counts 01 to 12.
    return QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap"));
}

// Walks the tree with a list of pending records in place of recursion. The seen set takes each
// record once, so a child shared by two parents gets one entry and a cycle ends.
void CReservedSnapshot::capture(CHIntent* root)
{
    QSet<CHIntent*> seen;
    QVector<CHIntent*> pending{root};
    while (!pending.isEmpty()) {
        CHIntent* record = pending.takeLast();
        if (!record || seen.contains(record))
            continue;
        seen.insert(record);
        Entry entry;
        entry.record = record;
        for (int i = 0; i < 5; ++i) {
            const QString name = QLatin1String(kReserved[i]);
            // Absence is noted too, so that restore can remove a member that was added after the
            // capture.
            entry.present[i] = record->hasMember(name);
            if (!entry.present[i])
                continue;
            bool ok = false;
            if (i <= 1)
                entry.values[i] = record->getLongLong(name, ok);
            else
                entry.values[i] = record->getString(name, ok);
        }
        m_entries.append(entry);
        for (const QString& name : record->memberNames()) {
            const int type = record->memberType(name);
            bool ok = false;
            if (type == g_hSharedPtrMetaTypeId) {
                pending.append(record->getHIntent(name, ok).data());
            } else if (type == g_hIntentListMetaTypeId) {
                for (const HSharedPtr& child : record->getHIntentList(name, ok))
                    pending.append(child.data());
            }
        }
    }
}

void CReservedSnapshot::restore() const
{
    for (const Entry& entry : m_entries) {
        for (int i = 0; i < 5; ++i) {
            const QString name = QLatin1String(kReserved[i]);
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
