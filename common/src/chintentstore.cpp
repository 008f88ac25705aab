// Saving a record with its child records, rewriting it and loading it back.
#include "chintent.h"
#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"
#include "dbsupport.h"

#include <cstdio>

namespace {

// The member that holds the record's row id; -1 marks a record not stored yet, and save() and
// update() choose between inserting and rewriting by it.
const QString kHId = QStringLiteral("h_id");
// Stands between the parts of a column name (member, then type suffix) and of a link key (child
// class, then member). Reading cuts at its first occurrence: "h_id_h_LONGLONG" gives the member
// "h_id" and the suffix "LONGLONG".
const QString kSeparator = QStringLiteral("_h_");

// A child of a list member, with whether its link row was written anew.
struct ListChild {
    int id;
    QString type;
    // True when insertChildLink() added the link row during this write, which puts it after the
    // rows already stored.
    bool newLink;
};

// The member's link rows, kept and new, must follow the list's order; an
// older write may have left them otherwise.
bool linksFollowList(const QVector<orvdb::ChildLink>& before, const QVector<ListChild>& children)
{
    // The order wanted: the list as it stands in memory. Id and class are compared together
    // because ids are counted per class table, so two children of different classes can share one.
    QVector<QPair<int, QString>> expected;
    for (const ListChild& c : children)
        expected.append(qMakePair(c.id, c.type));
    // The order the table has after the write: surviving links in their stored order, then the new
    // ones. With A and B stored and a list of A, new C, B, this gives A, B, C against the expected
    // A, C, B, so the answer is false.
    QVector<QPair<int, QString>> actual;
    QVector<QPair<int, QString>> kept;
    for (const ListChild& c : children)
        if (!c.newLink)
            kept.append(qMakePair(c.id, c.type));
    for (const orvdb::ChildLink& link : before) {
        const QPair<int, QString> entry(link.childId, link.childType);
        const int at = kept.indexOf(entry);
        // A stored link whose child has left the list is not in kept and is passed over. Each
        // match is taken out of kept, so one list entry accounts for one stored link only.
        if (at >= 0) {
            actual.append(entry);
            kept.remove(at);
        }
    }
    for (const ListChild& c : children)
        if (c.newLink)
            actual.append(qMakePair(c.id, c.type));
    return actual == expected;
}

}  // namespace

// Inserts a record that has no row id and hands one that has an id to update(true), in which case
// both arguments go unused. Returns the row id, or 0 on failure.
int CHIntent::save(int attachableId, QString attachableType)
{
    if (!validateForSave())
        return 0;
    bool ok = false;
    const qlonglong id = getLongLong(kHId, ok);
    if (ok && id != -1)
        return update(true);
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    QSharedPointer<CDBConnection> conn = pool->acquire();
    const int result = insert(conn, attachableId, attachableType);
    pool->release(conn, false);
    return result;
}

// With write true rewrites the stored row and its children, with write false loads them into this
// record. A record without an id is passed to save() for writing, and save() comes back here only
// for an id other than -1, so the two do not call each other in circles. Loading without an id
// gives 0.
int CHIntent::update(bool write)
{
    if (!validateForSave())
        return 0;
    bool ok = false;
    if (getLongLong(kHId, ok) == -1)
        return write ? save(-1, QString(QLatin1String(""))) : 0;
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    QSharedPointer<CDBConnection> conn = pool->acquire();
    const int result = loadOrUpdate(conn, write, true);
    pool->release(conn, false);
    return result;
}

// Writes a new row, then its child records and their link rows, and returns the new id or 0. An
// empty attachableType marks the outermost record: that call alone opens, commits or rolls back
// the transaction. A child's call reports 0 upwards and leaves the rollback to the outermost one.
int CHIntent::insert(QSharedPointer<CDBConnection> conn, int attachableId, QString attachableType)
{
    const bool topLevel = attachableType.isEmpty();
    orvdb::CReservedSnapshot before;
    if (topLevel) {
        // Taken before the bookkeeping members below are set, so that a failed insert can put them
        // back.
        before.capture(this);
        if (!beginTransaction(conn, true))
            return 0;
    }
    // These four are ordinary members and must be set before the column list is built, or the row
    // would be written with their previous values.
    setLongLong(QStringLiteral("attachable_id"), attachableId);
    setString(QStringLiteral("attachable_type"), attachableType);
    setString(QStringLiteral("created_at"), orvdb::timeStamp());
    setString(QStringLiteral("update_at"), orvdb::timeStamp());

    // Numbered parameters: one per member, whatever its name.
    QString columns;
    QString params;
    // Points at the members' own values instead of copying them, so the members must stay in place
    // until the last one is bound.
    QVector<const QVariant*> values;
    QStringList names;
    values.reserve(m_members.size());
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        // The database assigns the id; it is read back after the insert.
        if (it.key() == kHId)
            continue;
        if (!values.isEmpty()) {
            columns += QLatin1Char(',');
            params += QLatin1Char(',');
        }
        columns += columnName(it.key(), it.value());
        values.append(it.value());
        names.append(it.key());
        // The value was appended just above, so the size is already the 1-based parameter number:
        // two members give "?1,?2".
        params += QLatin1Char('?') + QString::number(values.size());
    }
    const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES(%3);").arg(m_className, columns, params);

    int newId = 0;
    // Starts as true so that a missing connection or a statement that could not be prepared counts
    // as a failure without a branch of its own.
    bool failed = true;
    CDBStatement* stmt = conn ? conn->prepare(sql) : nullptr;
    if (stmt) {
        bool bound = true;
        for (int i = 0; bound && i < values.size(); ++i)
            bound = bindMemberValues(names.at(i), i + 1, stmt, *values.at(i));
        if (bound && stmt->step()) {
            failed = false;
        } else {
            stmt->printError(m_className);
        }
        conn->releaseStatement(&stmt);
    }
    if (!failed) {
        // Must be read before the children are written: each of their inserts on this connection
        // changes the last row id.
        newId = static_cast<int>(conn->lastInsertRowId());
        setLongLong(kHId, newId);
        for (auto it = m_members.constBegin(); !failed && it != m_members.constEnd(); ++it) {
            const int type = it.value()->userType();
            if (type == g_hSharedPtrMetaTypeId) {
                const HSharedPtr child = it.value()->value<HSharedPtr>();
                // An empty record member is no error; it simply gets no link row.
                if (child && !insertChildLink(conn, child, m_className, newId, it.key()))
                    failed = true;
            } else if (type == g_hIntentListMetaTypeId) {
                const HIntentList children = it.value()->value<HIntentList>();
                for (const HSharedPtr& child : children) {
                    if (child && !insertChildLink(conn, child, m_className, newId, it.key())) {
                        failed = true;
                        break;
                    }
                }
            }
        }
    }
    if (topLevel) {
        // A refused commit counts as a failure too. Restoring keeps the record from holding the id
        // of a row that the rollback removed, which would make the next save() an update of
        // nothing.
        if (failed || !beginTransaction(conn, false)) {
            rollbackTransaction(conn);
            before.restore();
            return 0;
        }
    }
    return failed ? 0 : newId;
}

// Stores the child first, since the link row needs its id, then adds the link to the parent
// class's own "_polymorphic" table. A child without an id is inserted; one that has a row is
// rewritten under this parent. Runs inside the caller's transaction, and false tells the caller to
// give that up.
bool CHIntent::insertChildLink(QSharedPointer<CDBConnection> conn, HSharedPtr child, QString parentClass,
                               int parentId, QString memberName)
{
    if (!child)
        return false;
    bool ok = false;
    int childId;
    if (child->getLongLong(kHId, ok) == -1) {
        childId = child->insert(conn, parentId, parentClass);
    } else {
        // Set before the rewrite so that its UPDATE stores the new parent along with the other
        // members.
        child->setLongLong(QStringLiteral("attachable_id"), parentId);
        child->setString(QStringLiteral("attachable_type"), parentClass);
        childId = child->loadOrUpdate(conn, true, false);
    }
    if (childId <= 0)
        return false;
    const QString sql = QStringLiteral("INSERT INTO %1_polymorphic (parent_id,child_id,child_type,child_name) "
                                       "VALUES(?1,?2,?3,?4);")
                            .arg(parentClass);
    return executeOrRollback(conn, sql, {qlonglong(parentId), qlonglong(childId), child->className(), memberName},
                             false);
}

// Gives the member's links by child id, with class and member name as the value. A multi-hash is
// needed because children of different classes can have the same id. The stored order is lost
// here; code that depends on it must use readChildLinks() directly.
QMultiHash<int, QString> CHIntent::loadChildLinks(QSharedPointer<CDBConnection> conn, QString memberName,
                                                  QString parentClass, int parentId)
{
    QMultiHash<int, QString> links;
    for (const orvdb::ChildLink& link : orvdb::readChildLinks(conn, memberName, parentClass, parentId, m_className))
        links.insert(link.childId, orvdb::linkKey(link.childType, link.childName));
    return links;
}

// Works from the bottom up: everything below the child, then the child's row, then the link from
// its parent. Each deeper call removes its own link from this child's table, so no link rows of
// the child remain once the loop ends. Stops at the first failure and leaves the rollback to the
// caller.
bool CHIntent::deleteRowAndChildren(QSharedPointer<CDBConnection> conn, int childId, QString childClass,
                                    int parentId, QString parentClass)
{
    for (const orvdb::ChildLink& link : orvdb::readChildLinks(conn, QString(), childClass, childId, m_className))
        if (!deleteRowAndChildren(conn, link.childId, link.childType, childId, childClass))
            return false;
    if (!executeOrRollback(conn, QStringLiteral("DELETE  FROM %1 WHERE h_id_h_LONGLONG=?1").arg(childClass),
                           {qlonglong(childId)}, false))
        return false;
    return executeOrRollback(
        conn, QStringLiteral("DELETE FROM %1_polymorphic WHERE parent_id=?1 AND child_id=?2 AND child_type=?3").arg(parentClass),
        {qlonglong(parentId), qlonglong(childId), childClass}, false);
}

// Loads the record from its row, or rewrites the row from the record, children included, and
// returns the id or 0. Children are handled by calling this again with ownTransaction false, so
// only the outermost write opens and ends a transaction. A load opens none, whatever
// ownTransaction says.
int CHIntent::loadOrUpdate(QSharedPointer<CDBConnection> conn, bool write, bool ownTransaction)
{
    bool ok = false;
    const int id = static_cast<int>(getLongLong(kHId, ok));
    if (!conn)
        return 0;

    if (!write) {
        CDBStatement* stmt =
            conn->prepare(QStringLiteral("SELECT * FROM %1 WHERE h_id_h_LONGLONG  = ?1").arg(m_className));
        if (!stmt)
            return 0;
        // step() also fails when no row has this id, so loading a deleted record ends here with
        // its members untouched.
        if (!stmt->bindInt64(1, id) || !stmt->step()) {
            stmt->printError(QString(QLatin1String("")));
            conn->releaseStatement(&stmt);
            return 0;
        }
        if (stmt->columnCount() == 0) {
            conn->releaseStatement(&stmt);
            return 0;
        }
        bool hasChildren = false;
        // step() already stands on the first row, so the columns are read before nextRow() is
        // asked for.
        do {
            for (int i = 0; i < stmt->columnCount(); ++i) {
                const QString column = stmt->columnName(i);
                const int cut = column.indexOf(kSeparator);
                const QString member = cut < 0 ? column : column.left(cut);
                QVariant* current = findMember(member);
                // A column for which the class has no member is ignored, so a table may have more
                // columns than the record.
                if (!current)
                    continue;
                QString suffix;
                if (cut >= 0) {
                    const int from = cut + kSeparator.size();
                    const int next = column.indexOf(kSeparator, from);
                    // Only the part up to a further separator counts: "a_h_STRING_h_b" still gives
                    // "STRING". A length of -1 takes the rest of the name.
                    suffix = column.mid(from, next < 0 ? -1 : next - from);
                }
                if (suffix == QLatin1String("LONGLONG")) {
                    setLongLong(member, stmt->columnInt64(i, nullptr));
                } else if (suffix == QLatin1String("DOUBLE")) {
                    setDouble(member, stmt->columnDouble(i, nullptr));
                } else if (suffix == QLatin1String("BOOL")) {
                    // A flag is stored as the text "TRUE"; whatever else the column holds reads as
                    // false.
                    setBool(member, stmt->columnText(i, nullptr) == QLatin1String("TRUE"));
                } else if (suffix == QLatin1String("STRING")) {
                    setString(member, stmt->columnText(i, nullptr));
                } else if (suffix == QLatin1String("STRINGLIST")) {
                    const QString text = stmt->columnText(i, nullptr);
                    // Splitting an empty text would give a list with one empty entry, hence the
                    // separate case for an empty list.
                    setStringList(member, text.isEmpty() ? QStringList() : text.split(orvdb::kListSeparator));
                } else if (suffix == QLatin1String("INTLIST") || suffix == QLatin1String("DOUBLELIST")
                           || suffix == QLatin1String("BOOLLIST")) {
                    const QString text = stmt->columnText(i, nullptr);
                    const QStringList parts = text.isEmpty() ? QStringList() : text.split(orvdb::kListSeparator);
                    if (suffix == QLatin1String("INTLIST")) {
                        IntList list;
                        // Entries are converted without a check, so one that is not a number
                        // becomes 0; in the flag list below it becomes false.
                        for (const QString& p : parts)
                            list.append(p.toLongLong());
                        setIntList(member, list);
                    } else if (suffix == QLatin1String("DOUBLELIST")) {
                        DoubleList list;
                        for (const QString& p : parts)
                            list.append(p.toDouble());
                        setDoubleList(member, list);
                    } else {
                        BoolList list;
                        for (const QString& p : parts)
                            list.append(p.toInt() != 0);
                        setBoolList(member, list);
                    }
                } else if (suffix == QLatin1String("HINTENT")) {
                    hasChildren = true;
                    // The column holds the child's class name. The instance made here is still
                    // blank; the link loop further down gives it its id and loads it. One that
                    // does not fit the member's type is deleted, as nothing else owns it.
                    CHIntent* made = createInstance(stmt->columnText(i, nullptr), false);
                    if (made && current->userType() == g_hSharedPtrMetaTypeId)
                        adoptHIntent(member, HSharedPtr(made));
                    else
                        delete made;
                } else if (suffix == QLatin1String("HINTENTLIST")) {
                    hasChildren = true;
                    // Emptied here because the children found through the links are appended
                    // later; without this, loading a record twice would double its list.
                    setHIntentList(member, HIntentList(), false);
                }
            }
        } while (stmt->nextRow());
        conn->releaseStatement(&stmt);

        // A record without record members has no link that could apply.
        hasChildren = false;
        for (const QVariant* v : qAsConst(m_members))
            if (v->userType() == g_hSharedPtrMetaTypeId || v->userType() == g_hIntentListMetaTypeId)
                hasChildren = true;
        if (!hasChildren)
            return id;
        // Children are gathered per member in link order, so each list is adopted once and keeps
        // its stored order.
        QHash<QString, HIntentList> loadedLists;
        for (const orvdb::ChildLink& link : orvdb::readChildLinks(conn, QString(), m_className, id, m_className)) {
            const QString key = orvdb::linkKey(link.childType, link.childName);
            // Splits the key back into its halves: "Child_h_items" gives the class "Child" and the
            // member "items".
            const int cut = key.indexOf(kSeparator);
            const QString childClass = key.left(cut);
            const QString member = key.mid(cut + kSeparator.size());
            QVariant* current = findMember(member);
            if (!current)
                continue;
            const int type = current->userType();
            if (type == g_hSharedPtrMetaTypeId) {
                const HSharedPtr child = current->value<HSharedPtr>();
                // Without an instance made from the row's column there is nothing to load into, so
                // the link is passed over.
                if (!child)
                    continue;
                child->setLongLong(kHId, link.childId);
                child->loadOrUpdate(conn, false, false);
            } else if (type == g_hIntentListMetaTypeId) {
                // A list column names no classes, so each element's class comes from its link and
                // one list can mix several. An element that cannot be created ends the load with
                // 0.
                CHIntent* made = createInstance(childClass, false);
                if (!made)
                    return 0;
                HSharedPtr child(made);
                child->setLongLong(kHId, link.childId);
                child->loadOrUpdate(conn, false, false);
                loadedLists[member].append(child);
            }
        }
        for (auto it = loadedLists.constBegin(); it != loadedLists.constEnd(); ++it) {
            HIntentList list = getHIntentList(it.key(), ok);
            list += it.value();
            adoptHIntentList(it.key(), list);
        }
        return id;
    }

    orvdb::CReservedSnapshot before;
    if (ownTransaction) {
        before.capture(this);
        if (!beginTransaction(conn, true))
            return 0;
    }
    // Common way out of a failed write. A child's write only reports 0, because the transaction
    // and the snapshot belong to the outermost call.
    auto fail = [&]() {
        if (ownTransaction) {
            rollbackTransaction(conn);
            before.restore();
        }
        return 0;
    };
    // Set before the assignments are gathered, so that the new time is part of the UPDATE.
    setString(QStringLiteral("update_at"), orvdb::timeStamp());

    QString assignments;
    QVector<const QVariant*> values;
    QStringList names;
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        if (!values.isEmpty())
            assignments += QLatin1Char(',');
        values.append(it.value());
        names.append(it.key());
        assignments += columnName(it.key(), it.value()) + QLatin1String("=?") + QString::number(values.size());
    }
    // The id takes the number after the last member: three members use ?1 to ?3 and the WHERE
    // clause ?4.
    const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE h_id_h_LONGLONG=?%3")
                            .arg(m_className, assignments, QString::number(values.size() + 1));
    CDBStatement* stmt = conn->prepare(sql);
    if (!stmt)
        return fail();
    bool written = true;
    for (int i = 0; written && i < values.size(); ++i)
        written = bindMemberValues(names.at(i), i + 1, stmt, *values.at(i));
    written = written && stmt->bindInt64(values.size() + 1, id) && stmt->step();
    if (!written) {
        stmt->printError(m_className);
        conn->releaseStatement(&stmt);
        return fail();
    }
    conn->releaseStatement(&stmt);
    // A vanished row must not pass for a written one.
    if (conn->changes() == 0) {
        std::printf("%s Error :: no stored row with id %d\n", m_className.toLatin1().constData(), id);
        return fail();
    }

    // Brings each record member's links in line with memory: children already linked are
    // rewritten, others are inserted or linked, and stored ones no longer held are deleted. With 4
    // and 5 stored and a list of 5 and a new record, 5 is rewritten, the new one is added and 4 is
    // deleted.
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        const int type = it.value()->userType();
        if (type != g_hSharedPtrMetaTypeId && type != g_hIntentListMetaTypeId)
            continue;
        const QString member = it.key();
        HIntentList children;
        if (type == g_hSharedPtrMetaTypeId)
            children.append(it.value()->value<HSharedPtr>());
        else
            children = it.value()->value<HIntentList>();
        // Read before any child is written, because the order check below needs the links as they
        // were.
        const QVector<orvdb::ChildLink> stored =
            orvdb::readChildLinks(conn, member, m_className, id, m_className);
        // The stored links not yet matched by a child; what is left after the loop is stale.
        QMultiHash<int, QString> links;
        for (const orvdb::ChildLink& link : stored)
            links.insert(link.childId, orvdb::linkKey(link.childType, link.childName));
        QVector<ListChild> linked;
        bool memberOk = true;
        for (const HSharedPtr& child : children) {
            // An empty entry matches no link, so clearing a single record member leaves its old
            // link unmatched and the stored child is deleted below.
            if (!child)
                continue;
            const QString key = orvdb::linkKey(child->className(), member);
            bool ok = false;
            const qlonglong childId = child->getLongLong(kHId, ok);
            bool newLink = true;
            bool done;
            if (childId == -1) {
                done = insertChildLink(conn, child, m_className, id, member);
            } else if (links.contains(static_cast<int>(childId), key)) {
                done = child->loadOrUpdate(conn, true, false) > 0;
                // Taken out of the unmatched links, or the child just rewritten would be deleted
                // as stale.
                links.remove(static_cast<int>(childId), key);
                newLink = false;
            } else {
                // The child has a row but is not linked to this member, for example after moving
                // from another one: it is rewritten and gets a new link here.
                done = insertChildLink(conn, child, m_className, id, member);
            }
            if (!done)
                memberOk = false;
            bool idOk = false;
            // The id is read again after the write, since a child that was new received it only
            // then.
            linked.append({static_cast<int>(child->getLongLong(kHId, idOk)), child->className(), newLink});
        }
        // Deletes the children that left the member, with everything below them; the class is the
        // part of the key before the separator.
        for (auto stale = links.constBegin(); stale != links.constEnd(); ++stale) {
            const QString childClass = stale.value().left(stale.value().indexOf(kSeparator));
            if (!deleteRowAndChildren(conn, stale.key(), childClass, id, m_className))
                memberOk = false;
        }
        if (type == g_hIntentListMetaTypeId && memberOk && !linksFollowList(stored, linked)) {
            // Rewrite the member's link rows in the order of the list.
            bool relinked = executeOrRollback(
                conn, QStringLiteral("DELETE FROM %1_polymorphic WHERE parent_id=?1 AND child_name=?2").arg(m_className),
                {qlonglong(id), member}, false);
            // New link rows go to the end, so a child placed between two others cannot be linked
            // in position; all of the member's links are written again in list order. The child
            // rows themselves are not touched.
            for (const ListChild& c : linked) {
                if (!relinked)
                    break;
                relinked = executeOrRollback(
                    conn,
                    QStringLiteral("INSERT INTO %1_polymorphic (parent_id,child_id,child_type,child_name) "
                                   "VALUES(?1,?2,?3,?4);")
                        .arg(m_className),
                    {qlonglong(id), qlonglong(c.id), c.type, member}, false);
            }
            if (!relinked)
                memberOk = false;
        }
        if (!memberOk && ownTransaction)
            return fail();
    }
    // Commits only after every member's children are written; a refused commit is rolled back like
    // any other failure.
    if (ownTransaction && !beginTransaction(conn, false))
        return fail();
    return id;
}
