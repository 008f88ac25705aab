// CHIntent::queryJoined: chosen members of the stored records of one or more
// classes, joined by the comparisons of a condition, in one SQL statement;
// one plain record per result row.
#include "orv/chintent.h"

#include <QMultiHash>
#include <QRegularExpression>

#include <cstdio>

#include <sqlite3.h>

#include "database/dbconnection.h"
#include "database/dbstatement.h"
#include "database/dbsupport.h"
#include "database/pooledconnection.h"
#include "database/statementhandle.h"
#include "orv/conditionparser.h"
#include "records/conditionsql.h"
#include "records/storedvalue.h"

namespace {

// Stands right after the FROM list, because the classes that only the condition names are known
// once the WHERE clause has been built. queryJoined replaces it before the statement runs, with
// nothing when there are no such classes.
const QString kOtherClassesMarker = QStringLiteral("<otherclassesincondition>");
// Divides class name from alias in a result column's name. It takes the place of the dot, so
// decodeRow can tell from the name alone which class a value belongs to.
const QString kResultSeparator = QStringLiteral("___");
// Precedes the stored member name that selectColumns appends to the suffix of record columns. The
// alias may differ from that name, and loadChildLinks asks for the stored one.
const QString kOriginMarker = QStringLiteral("_orig_");
using orvdb::kColumnSeparator;
using orvdb::kHId;
using orvdb::kIdColumn;
using orvrecords::StoredKind;

// Takes formats with one or two %s. With one, b is still passed, and printf ignores surplus
// arguments.
void printLatin1(const char* format, const QString& a, const QString& b = QString())
{
    std::printf(format, a.toLatin1().constData(), b.toLatin1().constData());
}

// Filled by selectColumns and then shared by all rows of the query. classIds starts with 0 for
// each selected class and decodeRow overwrites it row by row; automaticIds holds the
// "Class.column" names of ids that the selection did not ask for.
struct RowContext {
    QHash<QString, int> classIds;
    QStringList automaticIds;
};

// One result row as a plain record; null when a record member or a linked
// child cannot be made.
HSharedPtr decodeRow(CDBStatement* stmt, const QSharedPointer<CDBConnection>& conn, RowContext& context)
{
    HSharedPtr row(CHIntent::createInstance(QStringLiteral("CHIntent"), true));
    // Alias to class and stored member, for the second pass. Children cannot be loaded while the
    // columns are being read, because the automatic ids stand at the end of the row and the
    // loading needs them.
    QHash<QString, QString> links;
    bool ok = false;
    for (int i = 0; i < stmt->columnCount(); ++i) {
        const QString name = stmt->columnName(i);
        const QString className = name.section(kResultSeparator, 0, 0);
        // Takes everything after the first separator, so an alias such as "a___b" comes through
        // whole.
        const QString rest = name.section(kResultSeparator, 1);
        const QString alias = rest.section(kColumnSeparator, 0, 0);
        QString suffix = rest.section(kColumnSeparator, 1, 1);
        QString storedMember;
        // Splits the suffix of a record column back into the stored form, which decides the kind,
        // and the member name. The marker has to go before kindOfSuffix sees the text.
        if (suffix.contains(kOriginMarker)) {
            storedMember = suffix.section(kOriginMarker, 1);
            suffix = suffix.section(kOriginMarker, 0, 0);
        }
        const StoredKind kind = orvrecords::kindOfSuffix(suffix.trimmed().toUpper());
        if (kind == StoredKind::LongLong) {
            const qint64 value = stmt->columnInt64(i, &ok);
            if (alias.contains(kHId))
                context.classIds.insert(className, int(value));
            // An automatic id only serves the loading of children; it never
            // touches the row, so a selected "h_id" of another class stays.
            if (!context.automaticIds.contains(className + QLatin1Char('.') + alias + kColumnSeparator + suffix))
                row->setLongLong(alias, value);
        } else if (kind == StoredKind::Record) {
            // The column of a single record holds the class name of the child. The empty child
            // made here also gives the row's member its type, which the second pass reads through
            // memberType.
            HSharedPtr child(CHIntent::createInstance(stmt->columnText(i, &ok), true));
            if (!child)
                return HSharedPtr();
            row->setHIntentValue(alias, child, true);
            links.insert(alias, className + kColumnSeparator + storedMember);
        } else if (kind == StoredKind::RecordList) {
            // The empty list fixes the member's type for the second pass and is what remains when
            // the record has no children.
            links.insert(alias, className + kColumnSeparator + storedMember);
            row->setHIntentList(alias, HIntentList(), false);
        } else if (kind != StoredKind::None) {
            row->setValue(alias, orvrecords::decodeStored(kind, *stmt, i));
        }
    }

    // Second pass: by now classIds holds the ids read from this row, so the children of its
    // records can be looked up.
    for (auto link = links.cbegin(); link != links.cend(); ++link) {
        const QString className = link.value().section(kColumnSeparator, 0, 0);
        const QString member = link.value().section(kColumnSeparator, 1);
        const HSharedPtr prototype = CHIntent::registeredPrototype(className);
        if (!prototype)
            return HSharedPtr();
        // Each entry has the child's id as key and a text that begins with the child's class name.
        // One member can have several entries.
        const QMultiHash<int, QString> children =
            prototype->loadChildLinks(conn, member, className, context.classIds.value(className));
        for (auto child = children.cbegin(); child != children.cend(); ++child) {
            // The scoped pointer deletes the record at the end of each turn, so the row must not
            // be left holding this raw pointer.
            QScopedPointer<CHIntent> record(
                CHIntent::createInstance(child.value().section(kColumnSeparator, 0, 0), false));
            if (!record)
                return HSharedPtr();
            // The id has to be set before loadStored, as it is the only thing that tells this
            // fresh record which stored one it stands for. A child that does not load is skipped,
            // whereas a class that cannot be made gives up the whole row.
            record->setInteger(kHId, child.key());
            if (record->loadStored(conn) <= 0)
                continue;
            const int type = row->memberType(link.key());
            if (type == g_hSharedPtrMetaTypeId)
                row->setHIntentFromPointer(link.key(), record.data(), false);
            else if (type == g_hIntentListMetaTypeId)
                row->appendHIntentWrapper(link.key(), record.data(), false);
        }
    }
    return row;
}

}  // namespace

// Turns "Class.member" into "Class.column", with the class name as the prototype spells it. The
// empty string means failure: any number of parts other than two, as in "A.b.c", fails silently,
// the other cases print a message.
QString CHIntent::resolveQualifiedMember(const QString& name)
{
    const QStringList parts = name.split(QLatin1Char('.'));
    if (parts.size() != 2)
        return QString();
    const QString className = parts.at(0).trimmed();
    const HSharedPtr prototype = registeredPrototype(className);
    if (!prototype) {
        printLatin1("Class %s not registered or doesn't exist\n", parts.at(0));
        return QString();
    }
    if (!prototype->isActiveRecord()) {
        printLatin1("Class %s is not an active record enabled class\n", parts.at(0));
        return QString();
    }
    const QString member = parts.at(1).trimmed();
    // A star has no column of its own and passes through unchanged.
    const QString column = member == QLatin1String("*") ? member : prototype->columnName(member);
    if (column.isEmpty()) {
        printLatin1("Variable %s not found in class %s\n", parts.at(1), parts.at(0));
        return QString();
    }
    return prototype->className() + QLatin1Char('.') + column;
}

// Appends behind what the list already holds. Both checks come before the first append, so on
// false the list is unchanged.
bool CHIntent::expandClassMembers(const QString& className, QStringList& list)
{
    const HSharedPtr prototype = registeredPrototype(className);
    if (!prototype) {
        printLatin1("Class %s not registered or doesn't exist\n", className);
        return false;
    }
    if (!prototype->isActiveRecord()) {
        printLatin1("Class %s is not an active record enabled class\n", className);
        return false;
    }
    const QStringList members = prototype->memberNames();
    for (const QString& member : members)
        list.append(className + QLatin1Char('.') + member);
    return true;
}

namespace {

// Star items become one item per member of the class, at the end.
bool expandStarItems(QStringList& select)
{
    // There is no step in the loop header: i moves on only past items that are no star, since
    // expanding one shifts the items behind it.
    for (int i = 0; i < select.size();) {
        select[i].remove(QLatin1Char(' '));
        const QString item = select.at(i);
        if (!item.contains(QLatin1Char('.')))
            return false;
        // Cuts off an alias in brackets before looking for the star, so "A.*(x)" is expanded like
        // "A.*" and its alias is dropped.
        const QString head = item.contains(QLatin1Char('(')) && item.contains(QLatin1Char(')'))
                                 ? item.section(QLatin1Char('('), 0, 0)
                                 : item;
        const QString className = head.section(QLatin1Char('.'), 0, 0).trimmed();
        if (head.section(QLatin1Char('.'), 1, 1).trimmed() == QLatin1String("*") && !className.isEmpty()) {
            // The star item has to go before the scan restarts, or it would be expanded again
            // without end. With members a and b in A, the list "A.*", "B.x" becomes "B.x", "A.a",
            // "A.b".
            select.removeAt(i);
            if (!CHIntent::expandClassMembers(className, select))
                return false;
            i = 0;
            continue;
        }
        ++i;
    }
    return true;
}

// The column and alias of one selected item ("Class.member" or
// "Class.member(alias)"); false when either is missing or the alias is no
// identifier.
bool resolveSelectItem(const QString& item, QString& column, QString& alias)
{
    // "A.name(n)" loses its closing bracket and is split at the opening one, giving "A.name" to
    // resolve and the alias "n". Without brackets the alias is the member name as the caller wrote
    // it, not the resolved column.
    if (item.contains(QLatin1Char('(')) && item.contains(QLatin1Char(')'))) {
        const QString text = QString(item).remove(QLatin1Char(')'));
        alias = text.section(QLatin1Char('('), 1, 1);
        column = CHIntent::resolveQualifiedMember(text.section(QLatin1Char('('), 0, 0));
    } else {
        column = CHIntent::resolveQualifiedMember(item);
        alias = item.section(QLatin1Char('.'), 1, 1);
    }
    // The alias goes into the statement as written: identifier characters only.
    static const QRegularExpression identifier(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z_][A-Za-z0-9_]*")));
    if (column.isEmpty() || alias.isEmpty())
        return false;
    if (!identifier.match(alias).hasMatch()) {
        printLatin1("Alias %s is not an identifier\n", alias);
        return false;
    }
    return true;
}

// The result columns, each named so that decodeRow finds its class, alias and
// stored form, then the id of each class that the selection left out; the
// classes in the order they first appear.
bool selectColumns(QStringList& select, RowContext& context, QStringList& classOrder, QString& columns)
{
    for (QString& item : select) {
        item.remove(QLatin1Char(' '));
        if (!item.contains(QLatin1Char('.')))
            return false;
        QString column;
        QString alias;
        if (!resolveSelectItem(item, column, alias))
            return false;
        QString suffix = column.section(kColumnSeparator, 1, 1);
        // Only record columns carry their stored member name along; decodeRow finds the other
        // values by alias alone.
        if (suffix.contains(QLatin1String("HINTENT")))
            suffix += kOriginMarker + column.section(QLatin1Char('.'), 1).section(kColumnSeparator, 0, 0);
        const QString className = column.section(QLatin1Char('.'), 0, 0);
        // The first column of a class enters the class with id 0 and adds its id column
        // provisionally. This must come before the check below, which withdraws the id again if
        // the selection names it, even when it is the class's first item.
        if (!context.classIds.contains(className)) {
            context.classIds.insert(className, 0);
            classOrder.append(className);
            context.automaticIds.append(className + QLatin1Char('.') + kIdColumn);
        }
        if (column.section(QLatin1Char('.'), 1).contains(kIdColumn))
            context.automaticIds.removeAll(column);
        columns += column + QStringLiteral(" AS ") + className + kResultSeparator + alias + kColumnSeparator + suffix +
                   QLatin1Char(',');
    }
    // Runs after all items, when it is settled which ids the selection lacks. Swapping the dot for
    // the separator gives these columns the same name layout as the selected ones.
    for (const QString& id : qAsConst(context.automaticIds))
        columns +=
            id + QStringLiteral(" AS ") + QString(id).replace(QLatin1Char('.'), kResultSeparator) + QLatin1Char(',');
    columns.chop(1);
    return true;
}

// The WHERE clause of the normalised condition, its names resolved; the
// classes it compares that the selection does not name go to otherClasses.
bool appendWhereClause(const QString& normalised, const RowContext& context, QStringList& otherClasses, QString& sql)
{
    // Notes a class once, and only if the FROM list lacks it. A table listed twice there would
    // make its column names ambiguous.
    const auto noteClass = [&](const QString& column) {
        const QString className = column.section(QLatin1Char('.'), 0, 0);
        if (!context.classIds.contains(className) && !otherClasses.contains(className))
            otherClasses.append(className);
    };
    sql += QStringLiteral(" WHERE ");
    return orvrecords::appendConditionSql(normalised, sql, [&](const QStringList& parts) {
        // The parts are left name, operator and right side. A right side that starts with a double
        // quote is a value, anything else must resolve as a member; if either side comes out
        // empty, the callback returns an empty string instead of a comparison.
        const QString left = CHIntent::resolveQualifiedMember(parts.value(0));
        const QString value = parts.value(2);
        const bool literal = value.startsWith(QLatin1Char('"'));
        // A braced value goes in as an SQL string literal that the value cannot end.
        const QString right =
            literal ? orvdb::sqlLiteral(orvrecords::bracedText(value)) : CHIntent::resolveQualifiedMember(value);
        if (left.isEmpty() || right.isEmpty())
            return QString();
        noteClass(left);
        if (!literal)
            noteClass(right);
        return left + QLatin1Char(' ') + parts.value(1) + QLatin1Char(' ') + right;
    });
}

// GROUP BY (groupBy resolved in place) and LIMIT; false when groupBy names no
// known member.
bool appendGroupAndLimit(QString& sql, QString& groupBy, int offset, int count)
{
    // The caller's string is overwritten with the resolved column, or left empty on failure. The
    // class named here is not added to FROM, so it has to appear in the selection or the
    // condition.
    if (!groupBy.isEmpty()) {
        groupBy = CHIntent::resolveQualifiedMember(groupBy);
        if (groupBy.isEmpty())
            return false;
        sql += QStringLiteral(" GROUP BY ") + groupBy;
    }
    // A count of -1 means no limit, and the offset is then ignored. In the two-number form SQLite
    // takes the offset first: offset 20 and count 10 give "LIMIT 20 , 10", the 21st to the 30th
    // row.
    if (count != -1) {
        if (offset == 0)
            sql += QStringLiteral(" LIMIT %2").arg(count);
        else
            sql += QStringLiteral(" LIMIT %1 , %2").arg(offset).arg(count);
    }
    return true;
}

// Every row of the statement, or none: ok only when each row decoded and the
// statement ran to its end.
HIntentList runJoinedQuery(const QString& sql, RowContext& context, bool& ok)
{
    // Declared before the statement, so that the statement is destroyed first. The early returns
    // below leave ok at the false that queryJoined set.
    CPooledConnection conn;
    CStatementHandle stmt(conn, sql);
    HIntentList result;
    if (!stmt)
        return result;
    if (!stmt->step()) {
        stmt->printError(QString());
        return result;
    }
    bool complete = true;
    // If the first step yields no columns, the result stays empty, and ok still becomes true as
    // long as the statement ended with SQLITE_DONE. Callers thus tell "no rows" from failure by
    // ok, not by the list.
    while (stmt->columnCount() >= 1) {
        const HSharedPtr row = decodeRow(stmt.get(), conn, context);
        if (!row) {
            complete = false;
            break;
        }
        result.append(row);
        // False means either the end or an error; the last result code checked after the loop
        // tells them apart.
        if (!stmt->nextRow())
            break;
    }
    // A failing step after some rows is no complete answer either.
    complete = complete && stmt->lastResult() == SQLITE_DONE;
    if (!complete)
        result.clear();
    ok = complete;
    return result;
}

}  // namespace

// Both select and groupBy are changed for the caller: spaces go, stars are expanded and names
// resolved, even if the query fails later. Without a condition the classes are combined freely, so
// 3 records of one and 4 of another give 12 rows.
HIntentList CHIntent::queryJoined(QStringList& select, bool& ok, const QString& condition, QString& groupBy,
                                  bool distinct, int offset, int count)
{
    ok = false;
    if (select.isEmpty())
        return HIntentList();
    QString normalised;
    if (!condition.isEmpty()) {
        normalised = CConditionParser(condition).parse();
        // A condition that was given but cannot be parsed ends the query; going on would run it
        // without any filter.
        if (normalised.isEmpty())
            return HIntentList();
    }
    RowContext context;
    QStringList classOrder;
    QString columns;
    // Stars go first, because selectColumns resolves single members. It also fills
    // context.classIds, which the WHERE clause consults to find the classes still absent from
    // FROM.
    if (!expandStarItems(select) || !selectColumns(select, context, classOrder, columns))
        return HIntentList();

    QString sql = QStringLiteral("SELECT ");
    // DISTINCT compares whole result rows, including the automatic ids, so two records with equal
    // selected values but different ids stay two rows.
    if (distinct)
        sql += QStringLiteral("DISTINCT ");
    sql += columns + QStringLiteral(" FROM ") + classOrder.join(QLatin1Char(',')) + kOtherClassesMarker;
    QStringList otherClasses;
    if (!normalised.isEmpty() && !appendWhereClause(normalised, context, otherClasses, sql))
        return HIntentList();
    // Needed without a condition too, as the marker is no SQL and must not reach the database.
    sql.replace(kOtherClassesMarker,
                otherClasses.isEmpty() ? QString() : QLatin1Char(',') + otherClasses.join(QLatin1Char(',')));
    if (!appendGroupAndLimit(sql, groupBy, offset, count))
        return HIntentList();
    return runJoinedQuery(sql, context, ok);
}
