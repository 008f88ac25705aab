// Saving a record with its child records, rewriting it and loading it back.
#include "database/dbconnection.h"
#include "database/dbstatement.h"
#include "database/dbsupport.h"
#include "database/pooledconnection.h"
#include "database/statementrun.h"
#include "orv/chintent.h"
#include "records/storedvalue.h"

#include <QVarLengthArray>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

namespace {

using orvdb::kColumnSeparator;
using orvdb::kHId;
using orvrecords::StoredKind;

// A child of a list member, with whether its link row was written anew.
struct ListChild {
    int id;
    QString type;
    // True when this update added the link row, which puts it after the rows already there; false
    // when a stored row was kept in its old place.
    bool newLink;
};

// The member's link rows, kept and new, must follow the list's order; an
// older write may have left them otherwise.
bool linksFollowList(const QVector<orvdb::ChildLink>& before, const QVector<ListChild>& children)
{
    QVector<QPair<int, QString>> expected;
    for (const ListChild& c : children)
        expected.append(qMakePair(c.id, c.type));
    // Rebuilds the order the link rows now have: kept rows in their stored order, then the new
    // ones. With A and B stored and the list A, N, B the rows stand as A, B, N, which is not the
    // list's order, so the caller rewrites them.
    QVector<QPair<int, QString>> actual;
    QHash<QPair<int, QString>, int> kept;  // how often each kept child is still to be matched
    for (const ListChild& c : children)
        if (!c.newLink)
            ++kept[qMakePair(c.id, c.type)];
    for (const orvdb::ChildLink& link : before) {
        const QPair<int, QString> entry(link.childId, link.childType);
        auto it = kept.find(entry);
        // Passes over rows whose child is no longer matched. The count keeps a child with two
        // stored rows but one kept element from being taken twice.
        if (it != kept.end() && it.value() > 0) {
            actual.append(entry);
            --it.value();
        }
    }
    for (const ListChild& c : children)
        if (c.newLink)
            actual.append(qMakePair(c.id, c.type));
    return actual == expected;
}

// The INSERT or UPDATE text of one class's members. The text does not depend
// on the order in which a record's hash yields its members, so that records
// of one class share one text and one prepared statement.
struct CachedLayout {
    QHash<QString, QPair<int, int>> positions;  // member: parameter index, value type
    QString sql;
};

// The parameter index of each member in iteration order (0: not bound); false
// when the record's members differ from the layout's.
bool fitLayout(const CachedLayout& layout, const QHash<QString, QVariant>& members, bool skipId,
               QVarLengthArray<int, 32>& params)
{
    params.clear();
    int count = 0;
    for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
        // The 0 holds the id's place, so that params stays in step with the hash's iteration,
        // which the binding loop repeats.
        if (skipId && it.key() == kHId) {
            params.append(0);
            continue;
        }
        const auto slot = layout.positions.constFind(it.key());
        // The type must match as well as the name, because the column name is made from the value
        // too: a member whose type changed needs a new text.
        if (slot == layout.positions.constEnd() || slot->second != it.value().userType())
            return false;
        params.append(slot->first);
        ++count;
    }
    // Every member of the record was found in the layout, so equal counts mean that the layout has
    // no further ones. The test of sql catches a layout not yet built: a record holding just its
    // id would otherwise fit it with 0 equal to 0.
    return count == layout.positions.size() && !layout.sql.isEmpty();
}

// The statements a save or load keeps for its run, by kind and table.
enum StatementKind { kInsertRow, kUpdateRow, kInsertLink, kSelectRow };

// A statement text of one table, made once per table: the texts repeat row
// after row.
QString tableText(StatementKind kind, const QString& table)
{
    // One cache per thread needs no lock. Row inserts and updates do not come here, since their
    // texts depend on the members; a kind other than kInsertLink gets the select text.
    thread_local QHash<QPair<int, QString>, QString> texts;
    const QPair<int, QString> key(kind, table);
    auto it = texts.constFind(key);
    if (it != texts.constEnd())
        return it.value();
    const QString text =
        kind == kInsertLink
            ? QStringLiteral(
                  "INSERT INTO %1_polymorphic (parent_id,child_id,child_type,child_name) VALUES(?1,?2,?3,?4);")
                  .arg(table)
            : QStringLiteral("SELECT * FROM %1 WHERE h_id_h_LONGLONG  = ?1").arg(table);
    return texts[key] = text;
}

QString linkInsertSql(const QString& parentClass)
{
    return tableText(kInsertLink, parentClass);
}

struct ColumnInfo {
    QString member;
    StoredKind kind;
};

// Column name to member and stored form; the names repeat row after row.
const ColumnInfo& columnInfo(const QString& column)
{
    thread_local QHash<QString, ColumnInfo> known;
    auto it = known.constFind(column);
    if (it != known.constEnd())
        return it.value();
    // A column without a separator keeps this form, its whole name as the member and the kind
    // None, and loadStored passes over it. Otherwise the member ends at the first separator, and
    // the kind is read up to the next separator or, without one, to the end.
    ColumnInfo info{column, StoredKind::None};
    const int cut = column.indexOf(kColumnSeparator);
    if (cut >= 0) {
        info.member = column.left(cut);
        const int from = cut + kColumnSeparator.size();
        const int next = column.indexOf(kColumnSeparator, from);
        info.kind = orvrecords::kindOfSuffix(column.mid(from, next < 0 ? -1 : next - from));
    }
    return known.insert(column, info).value();
}

// The columns of one class's row statement, worked out once per statement of
// a run instead of by name on every row.
const QVector<ColumnInfo>& rowColumns(const CStatementRun& run, const QString& className, const CDBStatement& stmt)
{
    struct Known {
        // The address serves as an identity and is not followed. Since a later run may have
        // another statement at the same address, the run's id is compared too, and the column
        // count with it.
        const CDBStatement* stmt = nullptr;
        int run = 0;
        QVector<ColumnInfo> columns;
    };
    thread_local QHash<QString, Known> known;
    Known& k = known[className];
    if (k.stmt != &stmt || k.run != run.id() || k.columns.size() != stmt.columnCount()) {
        k.stmt = &stmt;
        k.run = run.id();
        k.columns.clear();
        for (int i = 0; i < stmt.columnCount(); ++i)
            k.columns.append(columnInfo(stmt.columnName(i)));
    }
    return k.columns;
}

}  // namespace

// A record with an id goes to update, one without is inserted; the owner passed in is used for the
// insert alone. save and update call each other but cannot loop: save calls update for an id other
// than -1, update calls save for -1.
int CHIntent::save(int attachableId, QString attachableType)
{
    if (!validateForSave())
        return 0;
    bool ok = false;
    const qlonglong id = getLongLong(kHId, ok);
    if (ok && id != -1)
        return update(true);
    CPooledConnection conn;
    return insert(conn, attachableId, attachableType);
}

int CHIntent::update(bool write)
{
    if (!validateForSave())
        return 0;
    bool ok = false;
    if (getLongLong(kHId, ok) == -1)
        return write ? save(-1, QString(QLatin1String(""))) : 0;
    CPooledConnection conn;
    if (write)
        return updateStored(conn, true);
    // One read transaction for the whole tree: its rows come from one
    // snapshot, and the database's locks are taken once instead of per row.
    const bool ownRead = conn.get() && !conn->inTransaction() &&
                         orvdb::executeOrRollback(conn, QStringLiteral("BEGIN"), QVariantList(), false, m_className);
    const int id = loadStored(conn);
    // Ends the transaction only if it was begun here; one that was already open belongs to the
    // caller. If BEGIN failed, the load has still run, without the common snapshot.
    if (ownRead)
        orvdb::executeOrRollback(conn, QStringLiteral("COMMIT"), QVariantList(), true, m_className);
    return id;
}

namespace {

// The INSERT text of the record's members but its id, a numbered parameter
// each.
CachedLayout insertLayout(const CHIntent& record, const QHash<QString, QVariant>& members)
{
    CachedLayout layout;
    QString columns;
    QString values;
    for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
        if (it.key() == kHId)
            continue;
        if (!layout.positions.isEmpty()) {
            columns += QLatin1Char(',');
            values += QLatin1Char(',');
        }
        // Taken before the member is added, so the first gets 1. The same number goes into
        // positions and into the text, which is what ties a member to its column.
        const int index = layout.positions.size() + 1;
        layout.positions.insert(it.key(), qMakePair(index, it.value().userType()));
        columns += record.columnName(it.key(), &it.value());
        values += QLatin1Char('?') + QString::number(index);
    }
    // The three texts go in with one arg call, which replaces the markers in a single pass, so a
    // percent sign inside a name is not taken for another marker.
    layout.sql = QStringLiteral("INSERT INTO %1 (%2) VALUES(%3);").arg(record.className(), columns, values);
    return layout;
}

// The children of the record's record and list members, each inserted and
// linked to the new row; false at the first that fails.
bool insertChildLinks(CHIntent& record, const QSharedPointer<CDBConnection>& conn,
                      const QHash<QString, QVariant>& members, int id)
{
    // Runs once the parent row exists, as each link row carries the parent's id. A list's links
    // are written in list order. Null children are passed over and do not count as failures.
    for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
        const int type = it.value().userType();
        if (type == g_hSharedPtrMetaTypeId) {
            const HSharedPtr child = it.value().value<HSharedPtr>();
            if (child && !record.insertChildLink(conn, child, record.className(), id, it.key()))
                return false;
        } else if (type == g_hIntentListMetaTypeId) {
            const HIntentList children = it.value().value<HIntentList>();
            for (const HSharedPtr& child : children) {
                if (child && !record.insertChildLink(conn, child, record.className(), id, it.key()))
                    return false;
            }
        }
    }
    return true;
}

}  // namespace

int CHIntent::insert(QSharedPointer<CDBConnection> conn, int attachableId, QString attachableType)
{
    // An empty owner type marks the outermost insert, which alone has the transaction and the
    // journal. An insert with an owner just reports 0, and the callers hand the failure up to
    // where it is rolled back.
    const bool topLevel = attachableType.isEmpty();
    std::optional<orvdb::CReservedJournal> journal;
    if (topLevel) {
        journal.emplace();
        if (!beginTransaction(conn, true))
            return 0;
    }
    // Must come before the setters below, which overwrite what the journal is to restore after a
    // failure. They in turn come before the layout is fitted, so that their members are among its
    // columns.
    orvdb::CReservedJournal::note(this);
    setLongLong(QStringLiteral("attachable_id"), attachableId);
    setString(QStringLiteral("attachable_type"), attachableType);
    setString(QStringLiteral("created_at"), orvdb::timeStamp());
    setString(QStringLiteral("update_at"), orvdb::timeStamp());

    // Numbered parameters: one per member, whatever its name.
    thread_local QHash<QString, CachedLayout> layouts;
    // A reference into the thread's hash, valid for use only until the children are inserted:
    // their inserts may add entries to the same hash or rebuild this one.
    CachedLayout& layout = layouts[m_className];
    QVarLengthArray<int, 32> params;
    if (!fitLayout(layout, m_members, true, params)) {
        layout = insertLayout(*this, m_members);
        fitLayout(layout, m_members, true, params);
    }

    CStatementRun run(conn.data());
    int newId = 0;
    bool failed = true;
    // The statement is held for this block alone. A child of the same class asks for the same kind
    // and table, so it must be let go before the children are inserted.
    if (CStatementRun::Use stmt = run.statement(kInsertRow, m_className, layout.sql); stmt) {
        bool bound = true;
        int i = 0;
        for (auto it = m_members.constBegin(); bound && it != m_members.constEnd(); ++it, ++i)
            if (params[i] > 0)
                bound = bindMemberValues(it.key(), params[i], stmt.get(), it.value());
        if (bound && stmt->step()) {
            failed = false;
        } else {
            stmt->printError(m_className);
        }
    }
    // Read before any child is inserted, since the connection reports the last insert of all.
    const qint64 rowId = failed ? 0 : conn->lastInsertRowId();
    if (!failed && (rowId <= 0 || rowId > std::numeric_limits<int>::max())) {
        // Record ids are 32-bit: a row beyond them could never be found again.
        std::printf("%s Error :: row id %lld does not fit a record id\n", m_className.toLatin1().constData(),
                    static_cast<long long>(rowId));
        failed = true;
    }
    if (!failed) {
        newId = static_cast<int>(rowId);
        setLongLong(kHId, newId);
        failed = !insertChildLinks(*this, conn, m_members, newId);
    }
    if (topLevel) {
        // The call with false ends the transaction. If that fails, the rows are rolled back and
        // the records get their reserved members back, just as after a failed insert.
        if (failed || !beginTransaction(conn, false)) {
            rollbackTransaction(conn);
            journal->restore();
            return 0;
        }
    }
    return failed ? 0 : newId;
}

bool CHIntent::insertChildLink(QSharedPointer<CDBConnection> conn, HSharedPtr child, QString parentClass, int parentId,
                               QString memberName)
{
    if (!child)
        return false;
    bool ok = false;
    int childId;
    // A new child is inserted with this parent as its owner, which keeps it inside the running
    // transaction. A stored child is moved to this parent instead, noted in the journal before its
    // owner members change, and written without a transaction of its own.
    if (child->getLongLong(kHId, ok) == -1) {
        childId = child->insert(conn, parentId, parentClass);
    } else {
        orvdb::CReservedJournal::note(child.data());
        child->setLongLong(QStringLiteral("attachable_id"), parentId);
        child->setString(QStringLiteral("attachable_type"), parentClass);
        childId = child->updateStored(conn, false);
    }
    if (childId <= 0)
        return false;
    CStatementRun run(conn.data());
    // Asked for after the child is written, because writing the child may itself use the link
    // statement of the same table.
    const CStatementRun::Use stmt = run.statement(kInsertLink, parentClass, linkInsertSql(parentClass));
    if (!stmt)
        return false;
    const bool linked = stmt->bindInt64(1, parentId) && stmt->bindInt64(2, childId) &&
                        stmt->bindText(3, child->className()) && stmt->bindText(4, memberName) && stmt->step();
    if (!linked)
        stmt->printError(m_className);
    return linked;
}

// A multi-hash, because ids are counted per table: a child 7 of one class and a child 7 of another
// can hang on one parent. It does not keep the rows' order.
QMultiHash<int, QString> CHIntent::loadChildLinks(QSharedPointer<CDBConnection> conn, QString memberName,
                                                  QString parentClass, int parentId)
{
    QMultiHash<int, QString> links;
    for (const orvdb::ChildLink& link : orvdb::readChildLinks(conn, memberName, parentClass, parentId, m_className))
        links.insert(link.childId, orvdb::linkKey(link.childType, link.childName));
    return links;
}

// Goes depth first: the child's own children with their links, then its row, then its link to the
// parent. It stops at the first failure and leaves the transaction to the caller.
bool CHIntent::deleteRowAndChildren(QSharedPointer<CDBConnection> conn, int childId, QString childClass, int parentId,
                                    QString parentClass)
{
    for (const orvdb::ChildLink& link : orvdb::readChildLinks(conn, QString(), childClass, childId, m_className))
        if (!deleteRowAndChildren(conn, link.childId, link.childType, childId, childClass))
            return false;
    if (!executeOrRollback(conn, QStringLiteral("DELETE  FROM %1 WHERE h_id_h_LONGLONG=?1").arg(childClass),
                           {qlonglong(childId)}, false))
        return false;
    return executeOrRollback(
        conn,
        QStringLiteral("DELETE FROM %1_polymorphic WHERE parent_id=?1 AND child_id=?2 AND child_type=?3")
            .arg(parentClass),
        {qlonglong(parentId), qlonglong(childId), childClass}, false);
}

int CHIntent::loadStored(QSharedPointer<CDBConnection> conn)
{
    bool ok = false;
    const int id = static_cast<int>(getLongLong(kHId, ok));
    if (!conn)
        return 0;
    CStatementRun run(conn.data());
    {
        const CStatementRun::Use stmt = run.statement(kSelectRow, m_className, tableText(kSelectRow, m_className));
        if (!stmt)
            return 0;
        if (!stmt->bindInt64(1, id) || !stmt->step()) {
            stmt->printError(QString(QLatin1String("")));
            return 0;
        }
        if (stmt->columnCount() == 0)
            return 0;
        // Refers to a per-class entry that loading a child may refill, so it is used only in this
        // block, before the children are loaded.
        const QVector<ColumnInfo>& columns = rowColumns(run, m_className, *stmt.get());
        do {
            for (int i = 0; i < stmt->columnCount() && i < columns.size(); ++i) {
                const ColumnInfo& info = columns[i];
                if (info.kind == StoredKind::None)
                    continue;
                QVariant* current = findMember(info.member);
                if (!current)
                    continue;
                if (info.kind == StoredKind::Record) {
                    // The column holds the child's class name. An empty record of that class is
                    // put in here, and its link row, read further down, brings the id to load it
                    // by. An unregistered class gives null, and a record that does not suit the
                    // member is deleted.
                    CHIntent* made = createInstance(stmt->columnText(i, nullptr), false);
                    if (made && current->userType() == g_hSharedPtrMetaTypeId)
                        adoptHIntent(info.member, HSharedPtr(made));
                    else
                        delete made;
                } else if (info.kind == StoredKind::RecordList) {
                    // Empties the list first, so that loading again does not add the stored
                    // children to those already held.
                    setHIntentList(info.member, HIntentList(), false);
                } else {
                    storeValue(info.member, orvrecords::decodeStored(info.kind, *stmt.get(), i));
                }
            }
        } while (stmt->nextRow());
    }

    // A record without record members has no link that could apply.
    bool hasChildren = false;
    for (const QVariant& v : qAsConst(m_members))
        if (v.userType() == g_hSharedPtrMetaTypeId || v.userType() == g_hIntentListMetaTypeId)
            hasChildren = true;
    if (!hasChildren)
        return id;
    QHash<QString, HIntentList> loadedLists;
    for (const orvdb::ChildLink& link : orvdb::readChildLinks(conn, QString(), m_className, id, m_className)) {
        const QString key = orvdb::linkKey(link.childType, link.childName);
        // The key is split at its first separator, so a class name must not contain one.
        const int cut = key.indexOf(kColumnSeparator);
        const QString childClass = key.left(cut);
        const QString member = key.mid(cut + kColumnSeparator.size());
        QVariant* current = findMember(member);
        if (!current)
            continue;
        const int type = current->userType();
        if (type == g_hSharedPtrMetaTypeId) {
            const HSharedPtr child = current->value<HSharedPtr>();
            if (!child)
                continue;
            // loadStored takes the id from the record itself, so it has to be set first.
            child->setLongLong(kHId, link.childId);
            child->loadStored(conn);
        } else if (type == g_hIntentListMetaTypeId) {
            CHIntent* made = createInstance(childClass, false);
            if (!made)
                return 0;
            HSharedPtr child(made);
            child->setLongLong(kHId, link.childId);
            child->loadStored(conn);
            // Gathered per member in the order of the link rows and put into the record after the
            // loop.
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

int CHIntent::updateStored(QSharedPointer<CDBConnection> conn, bool ownTransaction)
{
    bool ok = false;
    const int id = static_cast<int>(getLongLong(kHId, ok));
    if (!conn)
        return 0;
    std::optional<orvdb::CReservedJournal> journal;
    if (ownTransaction) {
        journal.emplace();
        if (!beginTransaction(conn, true))
            return 0;
    }
    // Within a caller's transaction this just returns 0, as undoing the work is the caller's part.
    auto fail = [&]() {
        if (ownTransaction) {
            rollbackTransaction(conn);
            journal->restore();
        }
        return 0;
    };
    orvdb::CReservedJournal::note(this);
    setString(QStringLiteral("update_at"), orvdb::timeStamp());

    // Kept apart from insert's layouts: here the id is among the members, so a class has another
    // text and other positions.
    thread_local QHash<QString, CachedLayout> layouts;
    CachedLayout& layout = layouts[m_className];
    QVarLengthArray<int, 32> params;
    if (!fitLayout(layout, m_members, false, params)) {
        layout = CachedLayout();
        QString assignments;
        for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
            if (!layout.positions.isEmpty())
                assignments += QLatin1Char(',');
            const int index = layout.positions.size() + 1;
            layout.positions.insert(it.key(), qMakePair(index, it.value().userType()));
            assignments += columnName(it.key(), &it.value()) + QLatin1String("=?") + QString::number(index);
        }
        // The id for the WHERE clause takes the number after the last member: six members use ?1
        // to ?6, and the id is bound to ?7.
        layout.sql = QStringLiteral("UPDATE %1 SET %2 WHERE h_id_h_LONGLONG=?%3")
                         .arg(m_className, assignments, QString::number(layout.positions.size() + 1));
        fitLayout(layout, m_members, false, params);
    }
    CStatementRun run(conn.data());
    {
        CStatementRun::Use stmt = run.statement(kUpdateRow, m_className, layout.sql);
        if (!stmt)
            return fail();
        bool written = true;
        int i = 0;
        for (auto it = m_members.constBegin(); written && it != m_members.constEnd(); ++it, ++i)
            written = bindMemberValues(it.key(), params[i], stmt.get(), it.value());
        written = written && stmt->bindInt64(layout.positions.size() + 1, id) && stmt->step();
        if (!written) {
            stmt->printError(m_className);
            // Lets go of the statement before fail rolls back.
            stmt.reset();
            return fail();
        }
    }
    // A vanished row must not pass for a written one.
    if (conn->changes() == 0) {
        std::printf("%s Error :: no stored row with id %d\n", m_className.toLatin1().constData(), id);
        return fail();
    }

    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        const int type = it.value().userType();
        if (type != g_hSharedPtrMetaTypeId && type != g_hIntentListMetaTypeId)
            continue;
        if (!relinkChildren(conn, id, it.key(), it.value()) && ownTransaction)
            return fail();
    }
    if (ownTransaction && !beginTransaction(conn, false))
        return fail();
    return id;
}

bool CHIntent::relinkChildren(const QSharedPointer<CDBConnection>& conn, int id, const QString& member,
                              const QVariant& value)
{
    const int type = value.userType();
    HIntentList children;
    // A single record is handled as a list of one. If it is null, no child is kept, and the one
    // stored before is deleted below as stale.
    if (type == g_hSharedPtrMetaTypeId)
        children.append(value.value<HSharedPtr>());
    else
        children = value.value<HIntentList>();
    const QVector<orvdb::ChildLink> stored = orvdb::readChildLinks(conn, member, m_className, id, m_className);
    QMultiHash<int, QString> links;
    for (const orvdb::ChildLink& link : stored)
        links.insert(link.childId, orvdb::linkKey(link.childType, link.childName));
    QVector<ListChild> linked;
    bool memberOk = true;
    for (const HSharedPtr& child : children) {
        if (!child)
            continue;
        const QString key = orvdb::linkKey(child->className(), member);
        bool idOk = false;
        const qlonglong childId = child->getLongLong(kHId, idOk);
        bool newLink = true;
        bool done;
        // Kept only if id, class and member all match a stored link; otherwise the child is
        // written and linked anew.
        if (childId != -1 && links.contains(static_cast<int>(childId), key)) {
            done = child->updateStored(conn, false) > 0;
            // One link row per element: a child listed twice keeps its second row.
            links.erase(links.find(static_cast<int>(childId), key));
            newLink = false;
        } else {
            done = insertChildLink(conn, child, m_className, id, member);
        }
        if (!done)
            memberOk = false;
        idOk = false;
        // Read after the child was written, so a new child appears with the id it has just been
        // given.
        linked.append({static_cast<int>(child->getLongLong(kHId, idOk)), child->className(), newLink});
    }
    bool extraLinks = false;
    // The links still here were matched by no element. Unless the list holds their child through
    // another link, the child is deleted with its own children.
    for (auto stale = links.constBegin(); stale != links.constEnd(); ++stale) {
        const QString childClass = stale.value().left(stale.value().indexOf(kColumnSeparator));
        // A surplus link of a child the list still holds: only the links are rewritten.
        const bool held = std::any_of(linked.cbegin(), linked.cend(),
                                      [&](const ListChild& c) { return c.id == stale.key() && c.type == childClass; });
        if (held)
            extraLinks = true;
        else if (!deleteRowAndChildren(conn, stale.key(), childClass, id, m_className))
            memberOk = false;
    }
    // Rewriting is for lists alone, where order counts, and is left out after a failure. With A
    // stored twice and listed once, one link is surplus while A stays, so the member's links are
    // deleted and written again from the list, leaving A's row alone.
    if (type == g_hIntentListMetaTypeId && memberOk && (extraLinks || !linksFollowList(stored, linked))) {
        // Rewrite the member's link rows in the order of the list.
        bool relinked = executeOrRollback(
            conn, QStringLiteral("DELETE FROM %1_polymorphic WHERE parent_id=?1 AND child_name=?2").arg(m_className),
            {qlonglong(id), member}, false);
        for (const ListChild& c : linked) {
            if (!relinked)
                break;
            relinked = executeOrRollback(conn, linkInsertSql(m_className),
                                         {qlonglong(id), qlonglong(c.id), c.type, member}, false);
        }
        if (!relinked)
            memberOk = false;
    }
    return memberOk;
}
