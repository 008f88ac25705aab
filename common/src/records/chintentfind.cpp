// Finding stored records by member values or conditions, and removing records
// with everything stored below them.
#include "database/dbconnection.h"
#include "database/dbstatement.h"
#include "database/dbsupport.h"
#include "database/pooledconnection.h"
#include "database/statementhandle.h"
#include "orv/chintent.h"

#include <QVector>
#include <functional>
#include <limits>
#include <optional>

namespace {

using orvdb::kHId;

// Finds stored records, and removes records together with those stored below them. A search lets
// an instance of the class build SQL that selects ids, then loads the records by those ids. Its ok
// flag starts false and turns true once the search has run through, so an empty result with ok
// true means that nothing matched. Removal has two routes: removeByQuery works on rows chosen by
// SQL without loading them, while remove walks a record held in memory. Both delete children
// before the links that lead to them, inside one transaction.
HSharedPtr firstByQuery(const QString& className, bool* ok,
                        const std::function<QString(const CHIntent&, QVariantList*)>& build)
{
    CHIntent* made = CHIntent::createInstance(className, false);
    if (!made)
        return HSharedPtr();
    // Owned from here on, so the early return below frees it. The same instance builds the SQL and
    // is then filled from the row found.
    HSharedPtr record(made);
    QVariantList binds;
    const QString sql = build(*record, &binds);
    if (sql.isEmpty())
        return HSharedPtr();
    return CHIntent::loadFromQuery(record, sql, ok, binds);
}

HIntentList allByQuery(const QString& className, bool* ok,
                       const std::function<QString(const CHIntent&, QVariantList*)>& build)
{
    // The registered prototype serves just to build the SQL; loadListFromQuery makes a new
    // instance for each row.
    const HSharedPtr prototype = CHIntent::registeredPrototype(className);
    if (!prototype)
        return HIntentList();
    QVariantList binds;
    const QString sql = build(*prototype, &binds);
    if (sql.isEmpty())
        return HIntentList();
    return CHIntent::loadListFromQuery(sql, className, ok, binds);
}

// The removal code handles ids as int, where a larger id would be cut to a different number. 1 and
// 2147483647 pass; 0 and 2147483648 do not.
bool fitsRecordId(qint64 id)
{
    return id > 0 && id <= std::numeric_limits<int>::max();
}

void setFalse(bool* ok)
{
    if (ok)
        *ok = false;
}

}  // namespace

HSharedPtr CHIntent::findFirstByField(const QString& className, bool* ok, const QString& field, const QString& value)
{
    // Cleared before the checks, so that a refused argument reads as a failure and not as a search
    // without matches.
    setFalse(ok);
    if (!isClassRegistered(className) || field.isEmpty() || value.isEmpty())
        return HSharedPtr();
    return firstByQuery(className, ok, [&](const CHIntent& r, QVariantList* binds) {
        // Offset 0 and limit 1, ordered by h_id ascending, pick the match with the lowest id.
        return r.selectIdsByField(field, value, 0, 1, kHId, true, false, binds);
    });
}

HSharedPtr CHIntent::findFirstByFields(const QString& className, bool* ok, const QStringList& fields,
                                       const QStringList& values)
{
    setFalse(ok);
    if (!isClassRegistered(className) || fields.isEmpty() || values.isEmpty())
        return HSharedPtr();
    return firstByQuery(className, ok, [&](const CHIntent& r, QVariantList* binds) {
        return r.selectIdsByFields(fields, values, 0, 1, kHId, true, false, binds);
    });
}

HSharedPtr CHIntent::findFirstByCondition(const QString& className, bool* ok, const QString& condition)
{
    setFalse(ok);
    if (!isClassRegistered(className) || condition.isEmpty())
        return HSharedPtr();
    return firstByQuery(className, ok, [&](const CHIntent& r, QVariantList* binds) {
        return r.selectIdsByCondition(condition, 0, 1, kHId, true, binds);
    });
}

HIntentList CHIntent::findAllByField(const QString& className, bool* ok, const QString& field, const QString& value,
                                     int offset, int limit, const QString& orderMember, bool ascending)
{
    setFalse(ok);
    if (!isClassRegistered(className) || field.isEmpty() || value.isEmpty())
        return HIntentList();
    return allByQuery(className, ok, [&](const CHIntent& r, QVariantList* binds) {
        return r.selectIdsByField(field, value, offset, limit, orderMember, ascending, false, binds);
    });
}

HIntentList CHIntent::findAllByFields(const QString& className, bool* ok, const QStringList& fields,
                                      const QStringList& values, int offset, int limit, const QString& orderMember,
                                      bool ascending)
{
    setFalse(ok);
    if (!isClassRegistered(className) || fields.isEmpty() || values.isEmpty())
        return HIntentList();
    return allByQuery(className, ok, [&](const CHIntent& r, QVariantList* binds) {
        return r.selectIdsByFields(fields, values, offset, limit, orderMember, ascending, false, binds);
    });
}

HIntentList CHIntent::findAllByCondition(const QString& className, bool* ok, const QString& condition, int offset,
                                         int limit, const QString& orderMember, bool ascending)
{
    setFalse(ok);
    if (!isClassRegistered(className) || condition.isEmpty())
        return HIntentList();
    return allByQuery(className, ok, [&](const CHIntent& r, QVariantList* binds) {
        return r.selectIdsByCondition(condition, offset, limit, orderMember, ascending, binds);
    });
}

HIntentList CHIntent::findAll(const QString& className, bool* ok, int offset, int limit, const QString& orderMember,
                              bool ascending)
{
    setFalse(ok);
    if (!isClassRegistered(className))
        return HIntentList();
    // No values are bound here, so the list of binds stays empty and its parameter has no name.
    return allByQuery(className, ok, [&](const CHIntent& r, QVariantList*) {
        QString order = orderMember;
        const QString orderPart = r.orderByClause(order, ascending);
        if (offset == 0)
            return QStringLiteral("SELECT h_id_h_LONGLONG FROM %1 %2 LIMIT %3").arg(className, orderPart).arg(limit);
        // SQLite reads the two numbers as offset, then count: offset 20 and limit 10 give LIMIT
        // 20, 10, which skips twenty rows and returns the next ten.
        return QStringLiteral("SELECT h_id_h_LONGLONG FROM %1 %2 LIMIT %3, %4")
            .arg(className, orderPart)
            .arg(offset)
            .arg(limit);
    });
}

// Takes the id from the first row of the query and loads the rest of the record through the same
// connection. The record passed in is the one returned, so its id may already be set when a failed
// load returns null.
HSharedPtr CHIntent::loadFromQuery(HSharedPtr record, const QString& sql, bool* ok, const QVariantList& binds)
{
    setFalse(ok);
    if (!record)
        return HSharedPtr();
    CPooledConnection conn;
    HSharedPtr result;
    // The statement lives just within this if, so it is finished before conn is destroyed.
    if (CStatementHandle stmt(conn, sql); stmt) {
        if (!orvdb::bindAll(stmt.get(), binds) || !stmt->step()) {
            // A step that succeeds but leaves no columns means that no row matched, which the next
            // branch reports as success with a null result.
            stmt->printError(QString(QLatin1String("")));
        } else if (stmt->columnCount() == 0) {
            if (ok)
                *ok = true;
        } else {
            bool read = false;
            const qint64 id = stmt->columnInt64(0, &read);
            // A row found but not loaded is a failure, never an empty record.
            if (read && fitsRecordId(id)) {
                // loadStored is given no id, so the record must carry it before the call.
                record->setLongLong(kHId, id);
                if (record->loadStored(conn) > 0) {
                    if (ok)
                        *ok = true;
                    result = record;
                }
            }
        }
    }
    return result;
}

// The list is all or nothing once a record fails to load: with ids 4, 5 and 6 and a failure on 5,
// record 4 is dropped too and ok stays false, so a caller cannot take a partial list for a full
// one. A query without rows gives an empty list with ok true.
HIntentList CHIntent::loadListFromQuery(const QString& sql, const QString& className, bool* ok,
                                        const QVariantList& binds)
{
    setFalse(ok);
    HIntentList list;
    CPooledConnection conn;
    if (CStatementHandle stmt(conn, sql); stmt) {
        if (!orvdb::bindAll(stmt.get(), binds) || !stmt->step()) {
            stmt->printError(QString(QLatin1String("")));
        } else {
            bool loaded = true;
            bool more = stmt->columnCount() > 0;
            while (more) {
                bool read = false;
                const qint64 id = stmt->columnInt64(0, &read);
                CHIntent* made = createInstance(className, false);
                if (read && made) {
                    HSharedPtr record(made);
                    record->setLongLong(kHId, id);
                    if (!fitsRecordId(id) || record->loadStored(conn) <= 0) {
                        loaded = false;
                        break;
                    }
                    list.append(record);
                } else {
                    // No shared pointer owns the instance yet, so it is freed by hand; deleting
                    // null does nothing.
                    delete made;
                }
                more = stmt->nextRow();
            }
            if (loaded && ok)
                *ok = true;
            if (!loaded)
                list.clear();
        }
    }
    return list;
}

bool CHIntent::removeByField(const QString& className, const QString& field, const QString& value)
{
    if (!isClassRegistered(className) || field.isEmpty() || value.isEmpty())
        return false;
    const HSharedPtr prototype = registeredPrototype(className);
    if (!prototype)
        return false;
    QVariantList binds;
    // One call asks for at most 9999 matches, lowest id first.
    const QString sql = prototype->selectIdsByField(field, value, 0, 9999, kHId, true, true, &binds);
    return removeByQuery(prototype, sql, binds);
}

bool CHIntent::removeByFields(const QString& className, const QStringList& fields, const QStringList& values)
{
    if (!isClassRegistered(className) || fields.isEmpty() || values.isEmpty())
        return false;
    const HSharedPtr prototype = registeredPrototype(className);
    if (!prototype)
        return false;
    QVariantList binds;
    const QString sql = prototype->selectIdsByFields(fields, values, 0, 9999, kHId, true, true, &binds);
    return removeByQuery(prototype, sql, binds);
}

bool CHIntent::removeAll(const QString& className)
{
    if (!isClassRegistered(className))
        return false;
    const HSharedPtr prototype = registeredPrototype(className);
    if (!prototype)
        return false;
    // This query sets no limit. Its three columns are the ones removeWithChildren looks for by
    // name.
    return removeByQuery(
        prototype, QStringLiteral("SELECT h_id_h_LONGLONG,attachable_type_h_STRING,attachable_id_h_LONGLONG FROM %1")
                       .arg(className));
}

// The prototype lends its class name and its methods; the rows to remove come from the query, not
// from its members.
bool CHIntent::removeByQuery(HSharedPtr prototype, const QString& sql, const QVariantList& binds)
{
    if (!prototype || sql.isEmpty())
        return false;
    CPooledConnection conn;
    if (!conn->isOpen())
        return false;
    return prototype->removeWithChildren(conn, sql, binds);
}

// Returns false when nothing matched as well as when a step failed. A failure on a later row also
// brings back the rows already deleted in this call, since they share one transaction.
bool CHIntent::removeWithChildren(QSharedPointer<CDBConnection> conn, const QString& sql, const QVariantList& binds)
{
    if (!conn)
        return false;
    // The write lock comes first, so that the rows chosen are the rows removed.
    if (!beginTransaction(conn, true))
        return false;
    CStatementHandle stmt(conn, sql);
    if (!stmt) {
        rollbackTransaction(conn);
        return false;
    }
    if (!orvdb::bindAll(stmt.get(), binds) || !stmt->step()) {
        stmt->printError(QString(QLatin1String("")));
        // Finished before the ROLLBACK, so that this read is not still open when the transaction
        // ends.
        stmt.reset();
        rollbackTransaction(conn);
        return false;
    }
    struct Row {
        int id;
        qlonglong attachableId;
        QString attachableType;
    };
    QVector<Row> rows;
    bool more = stmt->columnCount() > 0;
    while (more) {
        // The defaults stand for what the query did not deliver: an id of 0 makes the loop below
        // skip the row, and -1 means that it has no parent.
        Row row{0, -1, QString()};
        for (int i = 0; i < stmt->columnCount(); ++i) {
            const QString name = stmt->columnName(i);
            // Column names carry a type suffix, hence the test with contains: h_id_h_LONGLONG
            // matches h_id.
            if (name.contains(kHId))
                row.id = stmt->columnInt(i, nullptr);
            else if (name.contains(QLatin1String("attachable_id")))
                row.attachableId = stmt->columnInt64(i, nullptr);
            else if (name.contains(QLatin1String("attachable_type")))
                row.attachableType = stmt->columnText(i, nullptr);
        }
        rows.append(row);
        more = stmt->nextRow();
    }
    // The rows are copied out first, so the deletes below do not change a table that this SELECT
    // is still reading.
    stmt.reset();
    if (rows.isEmpty()) {
        rollbackTransaction(conn);
        return false;
    }
    for (const Row& row : rows) {
        if (row.id <= 0)
            continue;
        // Children go first because they are found through this row's links, which are deleted
        // further down. A failure here is rolled back by hand, while the deletes below pass true
        // and just return.
        for (const orvdb::ChildLink& link : orvdb::readChildLinks(conn, QString(), m_className, row.id, m_className)) {
            if (!deleteRowAndChildren(conn, link.childId, link.childType, row.id, m_className)) {
                rollbackTransaction(conn);
                return false;
            }
        }
        // A row that is itself a child also has a link in its parent's table. For id 7 of class
        // Item with attachable_type Order and attachable_id 3, this deletes from Order_polymorphic
        // where parent_id is 3, child_id is 7 and child_type is Item.
        if (!row.attachableType.isEmpty() && row.attachableId != -1 &&
            !executeOrRollback(conn,
                               QStringLiteral("DELETE FROM %1_polymorphic WHERE parent_id=?1 AND child_id=?2 AND "
                                              "child_type=?3")
                                   .arg(row.attachableType),
                               {row.attachableId, qlonglong(row.id), m_className}, true))
            return false;
        if (!executeOrRollback(conn, QStringLiteral("DELETE FROM %1_polymorphic WHERE parent_id=?1").arg(m_className),
                               {qlonglong(row.id)}, true))
            return false;
        if (!executeOrRollback(conn, QStringLiteral("DELETE FROM %1 WHERE h_id_h_LONGLONG=?1").arg(m_className),
                               {qlonglong(row.id)}, true))
            return false;
    }
    // A refused COMMIT can leave the transaction open on a pooled connection.
    if (!beginTransaction(conn, false)) {
        rollbackTransaction(conn);
        return false;
    }
    return true;
}

bool CHIntent::remove()
{
    CPooledConnection conn;
    // Passing true makes this the outermost call, which owns the transaction for the whole tree.
    return removeRecursive(conn, true);
}

// Removes the children held in members, then stored children that no member holds, then the
// record's own links and row. Nested calls pass ownTransaction false and work inside the
// transaction of the outermost call, which alone begins and commits.
bool CHIntent::removeRecursive(QSharedPointer<CDBConnection> conn, bool ownTransaction)
{
    std::optional<orvdb::CReservedJournal> journal;
    if (ownTransaction) {
        // Nested calls make no journal and just note their record, so the restore belongs to the
        // outermost call. If BEGIN fails, this removal has noted nothing yet and can return
        // without a restore.
        journal.emplace();
        if (!beginTransaction(conn, true))
            return false;
    }
    // This puts back members in memory, not rows. The rollback must come first, either written out
    // before the call or done by executeOrRollback when ownTransaction is true.
    auto fail = [&]() {
        if (ownTransaction)
            journal->restore();
        return false;
    };
    bool ok = false;
    const int id = static_cast<int>(getLongLong(kHId, ok));
    // Keyed by child id with several values allowed, since children of different classes can share
    // an id.
    QMultiHash<int, QString> links;
    // An id of 0 or below means that the record has no row, so there are no links to read and its
    // own deletes are skipped. Children held in memory are still walked.
    if (id > 0)
        links = loadChildLinks(conn, QString(), m_className, id);

    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        const int type = it.value().userType();
        HIntentList children;
        if (type == g_hSharedPtrMetaTypeId)
            children.append(it.value().value<HSharedPtr>());
        else if (type == g_hIntentListMetaTypeId)
            children = it.value().value<HIntentList>();
        for (const HSharedPtr& child : children) {
            if (!child)
                continue;
            // Read before the nested call, which ends by changing the child through
            // addReservedMembers.
            const int childId = static_cast<int>(child->getLongLong(kHId, ok));
            if (childId <= 0)
                continue;
            if (!child->removeRecursive(conn, false)) {
                rollbackTransaction(conn);
                return fail();
            }
            // Strikes out the link of a child just removed. With stored links to children 5 and 8
            // and only 5 held in the member, 8 stays in links and is deleted by the next loop.
            links.remove(childId, orvdb::linkKey(child->className(), it.key()));
        }
    }
    for (auto stale = links.constBegin(); stale != links.constEnd(); ++stale) {
        // The link key starts with the child's class name, so the text before the first separator
        // tells which class the stale row belongs to.
        const QString childClass = stale.value().left(stale.value().indexOf(orvdb::kColumnSeparator));
        if (!deleteRowAndChildren(conn, stale.key(), childClass, id, m_className) && ownTransaction) {
            rollbackTransaction(conn);
            return fail();
        }
    }
    if (id > 0) {
        // The parent's details are read while the members are still unchanged. In the deletes
        // below, ownTransaction doubles as the rollback flag, so a nested failure leaves the
        // transaction for the calls above to end.
        const QString attachableType = getString(QStringLiteral("attachable_type"), ok);
        const qlonglong attachableId = getLongLong(QStringLiteral("attachable_id"), ok);
        if (!attachableType.isEmpty() && attachableId != -1 &&
            !executeOrRollback(conn,
                               QStringLiteral("DELETE FROM %1_polymorphic WHERE parent_id=?1 AND child_id=?2 AND "
                                              "child_type=?3")
                                   .arg(attachableType),
                               {attachableId, qlonglong(id), m_className}, ownTransaction))
            return fail();
        if (!executeOrRollback(conn, QStringLiteral("DELETE FROM %1_polymorphic WHERE parent_id=?1").arg(m_className),
                               {qlonglong(id)}, ownTransaction))
            return fail();
        if (!executeOrRollback(conn, QStringLiteral("DELETE FROM %1 WHERE h_id_h_LONGLONG=?1").arg(m_className),
                               {qlonglong(id)}, ownTransaction))
            return fail();
    }
    // The journal must see the record before addReservedMembers changes it. Both calls wait until
    // the loop over m_members is done, because changing the container would disturb its iterators.
    orvdb::CReservedJournal::note(this);
    addReservedMembers();
    // The commit comes last. If it is refused, the rollback brings back the rows and fail()
    // restores the members, so that memory and tables agree again.
    if (ownTransaction && !beginTransaction(conn, false)) {
        rollbackTransaction(conn);
        return fail();
    }
    return true;
}
