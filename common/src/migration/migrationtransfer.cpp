// Transfer of the controller-details records from the database of an earlier
// installation into the current one. The previous table is read by its own
// column list, so every column it has is carried, whatever the current class
// looks like.
#include "orv/migrationsequence.h"

#include <QSet>
#include <sqlite3.h>

#include "database/dbconnection.h"
#include "database/dbstatement.h"
#include "database/dbsupport.h"
#include "database/pooledconnection.h"
#include "database/statementhandle.h"
#include "orv/log.h"
#include "orv/vmodetailsrow.h"
#include "records/storedvalue.h"

namespace {

using orvdb::kColumnSeparator;
using orvdb::kHId;
using orvdb::kListSeparator;
using orvdetails::kDetailsClass;
using orvdetails::kIdentityMember;
using orvrecords::StoredKind;

// A column or table name as an SQL identifier.
QString quotedIdentifier(QString name)
{
    // A quote inside the name is doubled, so that it does not end the identifier: a"b becomes
    // "a""b". The name is a copy, so replacing in it does not reach the caller.
    return QLatin1Char('"') + name.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// The statement stepped to its first row; false, after saying so, when the
// table gives none (or, with columnsRequired, a row without columns).
bool firstRow(CStatementHandle& stmt, const QString& table, bool columnsRequired = false)
{
    if (!stmt)
        return false;
    if (!stmt->step() || (columnsRequired && stmt->columnCount() < 1)) {
        stmt.reset();
        ORV_LOG_ERROR(QStringLiteral("ERROR :: Table %1 does not exist.").arg(table));
        return false;
    }
    return true;
}

}  // namespace

// Reads the table layout first and then the rows, both through one connection to the database the
// pool serves at that moment. Callers must therefore point the pool at the previous database
// before the call and switch it only afterwards.
bool CMigrationSequence::readClassRecords(QList<HSharedPtr>& records)
{
    // Discarded, so that it never serves the target database later.
    CPooledConnection conn(CPooledConnection::Discard);
    HSharedPtr templ = readTableColumns(kDetailsClass, conn);
    if (!templ)
        return false;
    templ->setClassName(kDetailsClass);
    // The layout is kept beyond this read: readChildren looks up child classes in m_templates, and
    // mergeRecord finds this layout there instead of reading the target's table.
    m_templates.insert(kDetailsClass, templ);
    return readTable(kDetailsClass, templ, conn, records);
}

// Builds an empty record that serves as the layout of a table: one member for each column whose
// name carries a known kind, set to the default of that kind. A null result means that the table
// gave no columns.
HSharedPtr CMigrationSequence::readTableColumns(const QString& table, QSharedPointer<CDBConnection> conn)
{
    CStatementHandle stmt(conn, QStringLiteral("pragma table_info( %1 )").arg(table));
    if (!firstRow(stmt, table, true))
        return HSharedPtr();
    HSharedPtr templ(new CHIntent());
    // The statement already stands on its first row after firstRow, so the body runs before
    // nextRow; a plain while on nextRow would lose the first column.
    do {
        QString column;
        bool ok = false;
        for (int i = 0; i < stmt->columnCount(); ++i) {
            if (stmt->columnName(i) == QLatin1String("name"))
                column = stmt->columnText(i, &ok);
        }
        const QStringList parts = column.split(kColumnSeparator);
        // A column name holds the member before the separator and the stored kind after it. A name
        // without a separator, or with an unknown kind, adds no member, and readRow then passes
        // over that column too.
        if (parts.size() < 2)
            continue;
        const StoredKind kind = orvrecords::kindOfSuffix(parts.at(1).trimmed().toUpper());
        if (kind != StoredKind::None)
            templ->setValue(parts.at(0), orvrecords::defaultOfKind(kind));
    } while (stmt->nextRow());
    return templ;
}

// Appends one record per id and stops at the first row that cannot be read. The list then holds
// the records read so far, so it is of use only when the result is true.
bool CMigrationSequence::readTable(const QString& className, HSharedPtr templ, QSharedPointer<CDBConnection> conn,
                                   QList<HSharedPtr>& records)
{
    const IntList ids = readIds(className, conn);
    for (qlonglong id : ids) {
        // Each row starts from its own copy of the layout, so values of one record do not leak
        // into the next, and a member that no column fills keeps its default.
        HSharedPtr record(templ->clone());
        // A record left behind would be lost with the old directory.
        if (!readRow(className, record, conn, int(id))) {
            ORV_LOG_ERROR(QStringLiteral("ERROR :: Could not read the record %1 of %2").arg(id).arg(className));
            return false;
        }
        // Must follow readRow, which fills in the id that the link rows are searched by.
        readChildren(className, record, conn);
        records.append(record);
    }
    return true;
}

IntList CMigrationSequence::readIds(const QString& table, QSharedPointer<CDBConnection> conn)
{
    IntList ids;
    CStatementHandle stmt(conn, QStringLiteral("select h_id_h_LONGLONG from %1").arg(table));
    if (!firstRow(stmt, table))
        return ids;
    bool ok = false;
    // An empty table is no error: a result without a row has no columns, the loop is not entered,
    // and readTable succeeds with no records.
    while (stmt->columnCount() > 0) {
        ids.append(stmt->columnInt(0, &ok));
        if (!stmt->nextRow())
            break;
    }
    return ids;
}

// Fills the record's members from the columns of the row with this id. An id of -1 drops the
// filter, and since all rows then go into the same record, the values of the last row remain.
bool CMigrationSequence::readRow(const QString& table, HSharedPtr record, QSharedPointer<CDBConnection> conn, int id)
{
    const QString sql = id == -1 ? QStringLiteral("select * from %1").arg(table)
                                 : QStringLiteral("select * from %1 where h_id_h_LONGLONG='%2'").arg(table).arg(id);
    CStatementHandle stmt(conn, sql);
    // A row that is not there any more is no record either.
    if (!firstRow(stmt, table) || stmt->columnCount() < 1)
        return false;
    while (stmt->columnCount() > 0) {
        for (int i = 0; i < stmt->columnCount(); ++i) {
            const QStringList parts = stmt->columnName(i).split(kColumnSeparator);
            const QString& member = parts.at(0);
            if (parts.size() < 2 || !record->hasMember(member))
                continue;
            // A list member is emptied here, so that readChildren appends to an empty list. A
            // single record member is left alone, because its column holds no value to decode.
            const StoredKind kind = orvrecords::kindOfSuffix(parts.at(1));
            // A record keeps the template's empty record; the child comes from the link rows.
            if (kind == StoredKind::RecordList)
                record->setHIntentList(member, HIntentList(), false);
            else if (kind != StoredKind::None && kind != StoredKind::Record)
                record->setValue(member, orvrecords::decodeStored(kind, *stmt, i));
        }
        if (!stmt->nextRow())
            break;
    }
    return true;
}

// Follows the link rows of a record: each names a child's id, its class and the parent's member it
// belongs to. A child whose class has no entry in m_templates is passed over.
bool CMigrationSequence::readChildren(const QString& table, HSharedPtr record, QSharedPointer<CDBConnection> conn)
{
    bool ok = false;
    const int parentId = record->getInt(kHId, ok);
    CStatementHandle stmt(
        conn, QStringLiteral("select * from %1_polymorphic where parent_id = '%2'").arg(table).arg(parentId));
    if (!firstRow(stmt, table))
        return false;
    while (stmt->columnCount() > 0) {
        int childId = 0;
        QString childType;
        QString childName;
        for (int i = 0; i < stmt->columnCount(); ++i) {
            const QString name = stmt->columnName(i);
            if (name == QLatin1String("child_id"))
                childId = stmt->columnInt(i, &ok);
            else if (name == QLatin1String("child_type"))
                childType = stmt->columnText(i, &ok);
            else if (name == QLatin1String("child_name"))
                childName = stmt->columnText(i, &ok);
        }
        // Only classes read or merged before have a template; their names
        // are the only ones that reach the SQL text below.
        const HSharedPtr templ = m_templates.value(childType);
        if (templ) {
            HSharedPtr child(templ->clone());
            readRow(childType, child, conn, childId);
            // The parent's member type decides how a child is attached: a single record is set, so
            // the last link row for that member wins, and a list grows by one. A name that is
            // neither kind of member attaches nothing.
            const int type = record->memberType(childName);
            if (type == m_hSharedPtrType)
                record->setHIntent(childName, child, true);
            else if (type == m_hIntentListType)
                record->appendHIntent(childName, child, true);
        }
        if (!stmt->nextRow())
            break;
    }
    return true;
}

// Copies a record, with its children, into the layout held in m_templates for its class. A null
// result at some depth makes the whole merge null, so that transferRecords rolls back instead of
// writing a record with a child missing.
HSharedPtr CMigrationSequence::mergeRecord(HSharedPtr record, QSharedPointer<CDBConnection> conn)
{
    if (!record)
        return HSharedPtr();
    const QString className = record->className();
    HSharedPtr templ = m_templates.value(className);
    if (!templ) {
        // The connection comes from transferRecords and leads to the target, so a class first met
        // here gets the target's layout. A class already in m_templates keeps the layout found
        // there.
        templ = readTableColumns(className, conn);
        if (!templ)
            return HSharedPtr();
        templ->setClassName(className);
        m_templates.insert(className, templ);
    }
    HSharedPtr merged(templ->clone());
    merged->enableActiveRecord();
    bool ok = false;
    const QStringList names = merged->memberNames();
    for (const QString& name : names) {
        const int type = merged->memberType(name);
        // Values are copied only where name and type both agree. A member that is text in the old
        // record and a number in the layout keeps the layout's default; nothing is converted.
        if (!record->hasMember(name) || record->memberType(name) != type)
            continue;
        switch (type) {
        case QMetaType::LongLong:
            merged->setLongLong(name, record->getLongLong(name, ok));  // whole 64 bits, as read
            break;
        case QMetaType::Bool:
            merged->setBool(name, record->getBool(name, ok));
            break;
        case QMetaType::Double:
            merged->setDouble(name, record->getDouble(name, ok));
            break;
        case QMetaType::QString:
            merged->setString(name, record->getString(name, ok));
            break;
        case QMetaType::QStringList:
            merged->setStringList(name, record->getStringList(name, ok));
            break;
        default:
            // The ids of these types are assigned when the program registers them, so they are no
            // compile-time constants and cannot be case labels.
            if (type == m_intListType) {
                merged->setIntList(name, record->getIntList(name, ok));
            } else if (type == m_doubleListType) {
                merged->setDoubleList(name, record->getDoubleList(name, ok));
            } else if (type == m_boolListType) {
                merged->setBoolList(name, record->getBoolList(name, ok));
            } else if (type == m_hSharedPtrType) {
                const HSharedPtr child = mergeRecord(record->getHIntent(name, ok), conn);
                if (!child)
                    return HSharedPtr();
                merged->setHIntent(name, child, true);
            } else if (type == m_hIntentListType) {
                // The list is built in full before it is set, and one element that cannot be
                // merged fails the whole record.
                HIntentList children;
                for (const HSharedPtr& element : record->getHIntentList(name, ok)) {
                    const HSharedPtr child = mergeRecord(element, conn);
                    if (!child)
                        return HSharedPtr();
                    children.append(child);
                }
                merged->setHIntentList(name, children, true);
            }
            break;
        }
    }
    return merged;
}

// Writes m_previousRecords to the database the pool points at, so readClassRecords and the switch
// of the pool must come first. True means that the commit succeeded; a failure on the way rolls
// back every record, not only the one that failed.
bool CMigrationSequence::transferRecords()
{
    // One connection of its own, closed at the end. All records go in one
    // transaction, so that a failure leaves the target as it was and a later
    // start can run the whole transfer again.
    CPooledConnection conn(CPooledConnection::Discard);
    if (!beginOrCommit(conn, true))
        return false;
    QStringList written;
    QSet<QString> identities;
    QHash<QString, QMultiHash<QString, qlonglong>> targetIds;  // class: identity to the target's rows
    bool ok = false;
    for (const HSharedPtr& previous : qAsConst(m_previousRecords)) {
        const QString className = previous->className();
        // Of several records with one name the agent only ever found the
        // first; a later one must not replace it.
        if (previous->memberType(kIdentityMember) == QMetaType::QString) {
            // The class name in the key keeps equal identities of different classes apart. With
            // rows localvmo, backup, localvmo the third finds its key in the set and is skipped. A
            // record without a text identity is not checked and is transferred.
            const QString identity = className + QLatin1Char('/') + previous->getString(kIdentityMember, ok);
            if (identities.contains(identity))
                continue;
            identities.insert(identity);
        }
        HSharedPtr merged = mergeRecord(previous, conn);
        bool done = false;
        if (merged) {
            merged->addReservedMembersRecursive();
            // The old rows go before the new one is written, and a failed removal prevents the
            // insert. The -1 and the empty type mark a record without a parent; insertRecord
            // returns 0 on failure.
            done = removeRowsReplacedBy(conn, merged, targetIds) && insertRecord(merged, conn, -1, QString()) != 0;
        }
        if (!done) {
            // SQLite's reason before the rollback replaces it.
            const QString reason = merged ? conn->errorMessage() : QStringLiteral("no table layout for the record");
            rollback(conn);
            ORV_LOG_ERROR(QStringLiteral("ERROR :: to save data for %1 :: %2").arg(className, reason));
            return false;
        }
        written.append(className);
    }
    // A failed COMMIT can leave the transaction open, for example when the database is busy, so it
    // needs the rollback too. The reason is fetched first, as above.
    if (!beginOrCommit(conn, false)) {
        const QString reason = conn->errorMessage();
        rollback(conn);
        ORV_LOG_ERROR(QStringLiteral("ERROR :: to save data for %1 :: %2").arg(kDetailsClass, reason));
        return false;
    }
    // Success is logged only after the commit, because until then each of these records could
    // still be rolled back.
    for (const QString& className : qAsConst(written))
        ORV_LOG_INFO(QStringLiteral("Successfully transfered and saved data for %1").arg(className));
    return true;
}

// Deletes the target rows that share the record's identity, together with their link rows. It must
// run inside the open transaction, so that the old rows come back if the insert after it fails.
// True also covers the case with nothing to replace.
bool CMigrationSequence::removeRowsReplacedBy(QSharedPointer<CDBConnection> conn, HSharedPtr record,
                                              QHash<QString, QMultiHash<QString, qlonglong>>& targetIds)
{
    // A target record with the same identity (the default "localvmo" of a
    // fresh database) is replaced, not shadowed by a second row.
    if (record->memberType(kIdentityMember) != QMetaType::QString)
        return true;
    bool ok = false;
    const QString table = quotedIdentifier(record->className());
    // The target's rows are read once per class: the rows that this transfer
    // adds carry identities of their own, so they never need replacing.
    auto known = targetIds.find(record->className());
    if (known == targetIds.end()) {
        QMultiHash<QString, qlonglong> byIdentity;
        CStatementHandle stmt(conn, QStringLiteral("SELECT h_id_h_LONGLONG, %2 FROM %1")
                                        .arg(table, quotedIdentifier(columnName(record, kIdentityMember))));
        if (!stmt)
            return false;
        if (!stmt->step()) {
            stmt->printError(record->className());
            return false;
        }
        while (stmt->columnCount() > 0) {
            // A row whose identity is NULL is not entered, so no transferred record can replace
            // it.
            if (stmt->columnType(1) != SQLITE_NULL)
                byIdentity.insert(stmt->columnText(1, &ok), stmt->columnInt64(0, &ok));
            if (!stmt->nextRow())
                break;
        }
        known = targetIds.insert(record->className(), byIdentity);
    }
    // One identity can belong to several target rows. If localvmo stands in rows 1 and 4, both are
    // deleted, along with the link rows whose parent_id is 1 or 4.
    const QList<qlonglong> ids = known->values(record->getString(kIdentityMember, ok));
    for (qlonglong id : qAsConst(ids)) {
        if (!orvdb::executeOrRollback(conn,
                                      QStringLiteral("DELETE FROM %1 WHERE h_id_h_LONGLONG = %2").arg(table).arg(id),
                                      QVariantList(), false))
            return false;
        if (!orvdb::executeOrRollback(conn,
                                      QStringLiteral("DELETE FROM %1 WHERE parent_id = %2")
                                          .arg(quotedIdentifier(record->className() + QStringLiteral("_polymorphic")))
                                          .arg(id),
                                      QVariantList(), false))
            return false;
    }
    return true;
}

// Inserts the record, then its children through insertChildLink, which calls back here for each
// child. Returns the new id, or 0 on failure, and leaves the rollback to transferRecords. For
// example, a parent stored as row 7 gives its child attachable_id 7; if the child becomes row 3,
// the link row joins 7 and 3.
int CMigrationSequence::insertRecord(HSharedPtr record, QSharedPointer<CDBConnection> conn, int attachableId,
                                     const QString& attachableType)
{
    // Runs inside the transaction of transferRecords.
    record->setInteger(QStringLiteral("attachable_id"), attachableId);
    record->setString(QStringLiteral("attachable_type"), attachableType);
    // Both stamps are the time of the transfer; a creation time copied from the previous database
    // is overwritten.
    record->setString(QStringLiteral("created_at"), orvdb::timeStamp());
    record->setString(QStringLiteral("update_at"), orvdb::timeStamp());

    // Numbered parameters: one per member, so that "a_b" and "ab" keep their own values.
    QStringList columns;
    QStringList parameters;
    QStringList bound;
    const QStringList names = record->memberNames();
    for (const QString& name : names) {
        // The old id is left out, because the target assigns its own and the old number may be
        // taken there.
        if (name == kHId)
            continue;
        const QString column = columnName(record, name);
        // A member without a column fails the insert, so that its value is not dropped unnoticed.
        if (column.isEmpty())
            return 0;
        columns.append(quotedIdentifier(column));
        bound.append(name);
        // The name is appended first, so the numbers start at 1: two members give ?1 and ?2. The
        // binding loop below uses i + 1 to meet the same numbers.
        parameters.append(QLatin1Char('?') + QString::number(bound.size()));
    }
    {
        CStatementHandle stmt(conn, QStringLiteral("INSERT INTO %1 (%2) VALUES(%3);")
                                        .arg(quotedIdentifier(record->className()), columns.join(QLatin1Char(',')),
                                             parameters.join(QLatin1Char(','))));
        if (!stmt)
            return 0;
        bool allBound = true;
        for (int i = 0; allBound && i < bound.size(); ++i)
            allBound = bindValues(bound.at(i), i + 1, stmt.get(), record);
        if (!allBound || !stmt->step()) {
            stmt->printError(record->className());
            return 0;
        }
    }
    bool ok = false;
    int newId;
    {
        // SQLite keeps this value per connection and changes it with each insert, so it must be
        // read on the same connection and before the children are inserted.
        CStatementHandle stmt(conn, QStringLiteral("SELECT last_insert_rowid()"));
        if (!stmt)
            return 0;
        if (!stmt->step()) {
            stmt->printError(record->className());
            return 0;
        }
        newId = stmt->columnInt(0, &ok);
    }
    // The children need this id for their link rows, and a value other than -1 marks the record as
    // stored for the check in insertChildLink.
    record->setInteger(kHId, newId);

    for (const QString& name : names) {
        const int type = record->memberType(name);
        if (type == m_hSharedPtrType) {
            if (!insertChildLink(conn, record->getHIntent(name, ok), record->className(), newId, name))
                return 0;
        } else if (type == m_hIntentListType) {
            for (const HSharedPtr& child : record->getHIntentList(name, ok)) {
                if (!insertChildLink(conn, child, record->className(), newId, name))
                    return 0;
            }
        }
    }
    return newId;
}

// Stores one child and the row that ties it to its parent. The child goes first, because the link
// row needs its new id. If the link row fails, the child's row is already written, and only the
// rollback in transferRecords removes it.
bool CMigrationSequence::insertChildLink(QSharedPointer<CDBConnection> conn, HSharedPtr child,
                                         const QString& parentClass, int parentId, const QString& memberName)
{
    if (!child)
        return false;
    bool ok = false;
    // Only a child that has no row yet is accepted. A child reached a second time through another
    // member already carries the id that insertRecord gave it, so it is refused and the transfer
    // fails.
    if (child->getInt(kHId, ok) != -1)
        return false;
    const int childId = insertRecord(child, conn, parentId, parentClass);
    if (childId <= 0)
        return false;
    CStatementHandle stmt(conn, QStringLiteral("INSERT INTO %1 (parent_id,child_id,child_type,child_name) "
                                               "VALUES(:parentid,:childid,:childtype,:childname);")
                                    .arg(quotedIdentifier(parentClass + QStringLiteral("_polymorphic"))));
    if (!stmt)
        return false;
    // The chain stops at the first value that cannot be bound, so the statement runs only with all
    // four in place.
    const bool done = stmt->bindInt64(stmt->parameterIndex(QStringLiteral(":parentid")), parentId) &&
                      stmt->bindInt64(stmt->parameterIndex(QStringLiteral(":childid")), childId) &&
                      stmt->bindText(stmt->parameterIndex(QStringLiteral(":childtype")), child->className()) &&
                      stmt->bindText(stmt->parameterIndex(QStringLiteral(":childname")), memberName) && stmt->step();
    if (!done)
        stmt->printError(QString());
    return done;
}

bool CMigrationSequence::bindValues(const QString& memberName, int index, CDBStatement* stmt, HSharedPtr record)
{
    return record->bindMemberValues(memberName, index, stmt, record->value(memberName));
}

QString CMigrationSequence::columnName(HSharedPtr record, const QString& memberName)
{
    return record->columnName(memberName);
}

// SQLite does not nest transactions: BEGIN fails while one is open on the same connection. BEGIN,
// the inserts and COMMIT must therefore all use the connection that transferRecords holds.
bool CMigrationSequence::beginOrCommit(QSharedPointer<CDBConnection> conn, bool begin)
{
    return orvdb::executeOrRollback(conn, begin ? QStringLiteral("BEGIN") : QStringLiteral("COMMIT"), QVariantList(),
                                    false);
}

// After some errors, such as a full disk, SQLite may already have rolled back by itself, and
// ROLLBACK then fails for want of a transaction. For that reason a false result does not mean that
// changes remain, and transferRecords does not act on it.
bool CMigrationSequence::rollback(QSharedPointer<CDBConnection> conn)
{
    return orvdb::executeOrRollback(conn, QStringLiteral("ROLLBACK"), QVariantList(), false);
}
