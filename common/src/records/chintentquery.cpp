// Id queries of a class, small queries on the database and the save check.
#include "database/dbconnection.h"
#include "database/dbstatement.h"
#include "database/dbsupport.h"
#include "database/pooledconnection.h"
#include "database/statementhandle.h"
#include "orv/chintent.h"
#include "orv/conditionparser.h"
#include "records/conditionsql.h"

#include <cstdio>
#include <typeinfo>

namespace {

using orvdb::kHId;

// The id is the first column in both forms. The class name goes in as the table name itself, since
// SQL takes no parameter for a table.
QString selectHead(const QString& className, bool withAttachable)
{
    return (withAttachable
                ? QStringLiteral("SELECT h_id_h_LONGLONG,attachable_type_h_STRING,attachable_id_h_LONGLONG FROM ")
                : QStringLiteral("SELECT h_id_h_LONGLONG FROM ")) +
           className;
}

// Builds SQLite's form with the offset first: offset 20 and count 10 give " LIMIT 20 , 10", offset
// 0 and count 10 give " LIMIT 10 ". SQLite reads a negative count as no limit.
QString limitClause(int offset, int count)
{
    if (offset != 0)
        return QStringLiteral(" LIMIT %1 , %2").arg(offset).arg(count);
    return QStringLiteral(" LIMIT %1 ").arg(count);
}

// The value as a parameter when binds are collected, else as a quoted literal.
QString valueSql(const QString& value, QVariantList* binds)
{
    if (!binds)
        return orvdb::sqlLiteral(value);
    // The value goes in before the size is read, so the numbers start at 1 and match the list: the
    // first value becomes ?1, the second ?2. The list must later be bound in this same order.
    binds->append(value);
    return QLatin1Char('?') + QString::number(binds->size());
}

}  // namespace

// member is an output too: a name that is empty or not a member of this record is replaced by the
// id, in the caller's variable. A requested name thus reaches the SQL text only after hasMember
// has accepted it.
QString CHIntent::orderByClause(QString& member, bool ascending) const
{
    if (member.isEmpty() || !hasMember(member))
        member = kHId;
    return QStringLiteral(" ORDER BY %1 %2")
        .arg(columnName(member), ascending ? QStringLiteral("ASC") : QStringLiteral("DESC"));
}

// Gives an empty text for a field that is no member, which existsByField takes as no query to run.
// With binds the value goes into the list and the text holds its parameter; without binds the
// value is quoted into the text.
QString CHIntent::selectIdsByField(const QString& field, const QString& value, int offset, int count,
                                   QString orderMember, bool ascending, bool withAttachable, QVariantList* binds) const
{
    if (!hasMember(field))
        return QString(QLatin1String(""));
    QString sql = selectHead(m_className, withAttachable) + QLatin1String(" WHERE ") + columnName(field) +
                  QLatin1Char('=') + valueSql(value, binds);
    sql += orderByClause(orderMember, ascending);
    sql += limitClause(offset, count);
    return sql;
}

QString CHIntent::selectIdsByFields(const QStringList& fields, const QStringList& values, int offset, int count,
                                    QString orderMember, bool ascending, bool withAttachable, QVariantList* binds) const
{
    if (fields.isEmpty() || values.isEmpty() || fields.size() != values.size())
        return QString(QLatin1String(""));
    QStringList conditions;
    for (int i = 0; i < fields.size(); ++i) {
        // A skipped pair adds neither a condition nor a bind, so the parameter numbers have no
        // gaps: the values a, empty and c for three known fields give ?1 for a and ?2 for c.
        if (!hasMember(fields.at(i)) || values.at(i).isEmpty())
            continue;
        conditions.append(QLatin1Char(' ') + columnName(fields.at(i)) + QLatin1Char('=') +
                          valueSql(values.at(i), binds) + QLatin1Char(' '));
    }
    QString sql =
        selectHead(m_className, withAttachable) + QLatin1String(" WHERE ") + conditions.join(QLatin1String(" AND "));
    sql += orderByClause(orderMember, ascending);
    sql += limitClause(offset, count);
    return sql;
}

// The parser brings the condition into a normalised form, and appendConditionSql writes it out,
// asking the callback for the SQL of a comparison. If the parser yields nothing or the writing
// does not succeed as a whole, the result is empty, so that no partly translated condition is
// handed out.
QString CHIntent::selectIdsByCondition(const QString& condition, int offset, int count, const QString& orderMember,
                                       bool ascending, QVariantList* binds) const
{
    if (condition.isEmpty())
        return QString(QLatin1String(""));
    const QString normalised = CConditionParser(condition).parse();
    if (normalised.isEmpty())
        return QString(QLatin1String(""));
    QString sql = QLatin1String("SELECT h_id_h_LONGLONG FROM ") + m_className + QLatin1String(" WHERE ");
    // parts holds the left member, the operator and the right side. QStringList::value gives an
    // empty string for a missing index, so a short list ends in the empty result below instead of
    // an access out of range.
    const bool whole = orvrecords::appendConditionSql(normalised, sql, [&](const QStringList& parts) {
        const QString left = columnName(parts.value(0));
        const QString op = parts.value(1);
        const QString value = parts.value(2);
        // A right side that begins with a double quote is a text and becomes a parameter or
        // literal. Any other is taken as a member name, so two columns can be compared.
        const QString right =
            value.startsWith(QLatin1Char('"')) ? valueSql(orvrecords::bracedText(value), binds) : columnName(value);
        if (left.isEmpty() || right.isEmpty() || op.isEmpty())
            return QString();
        return left + QLatin1Char(' ') + op + QLatin1Char(' ') + right;
    });
    if (!whole)
        return QString(QLatin1String(""));
    // orderByClause may overwrite its argument, and orderMember is const here, so it gets a copy.
    QString order = orderMember;
    sql += orderByClause(order, ascending);
    sql += limitClause(offset, count);
    return sql;
}

// A false result has two meanings that ok tells apart: with ok true the query ran and found
// nothing, with ok false the statement could not be made, bound or stepped. ok may be null.
bool CHIntent::queryReturnsRow(const QString& sql, bool* ok, const QVariantList& binds)
{
    if (ok)
        *ok = false;
    CPooledConnection conn;
    bool row = false;
    if (CStatementHandle stmt(conn, sql); stmt) {
        if (orvdb::bindAll(stmt.get(), binds) && stmt->step()) {
            if (ok)
                *ok = true;
            // A step can succeed without yielding a row, so the column count decides whether there
            // is one.
            row = stmt->columnCount() > 0;
        } else {
            stmt->printError(QString(QLatin1String("")));
        }
    }
    return row;
}

// One row is enough for the answer, hence the limit of 1. An unknown class or an empty field or
// value gives false with ok false, as no query is run. The prototype builds the text because
// member and column names are looked up on an instance.
bool CHIntent::existsByField(const QString& className, bool* ok, const QString& field, const QString& value)
{
    if (ok)
        *ok = false;
    if (!isClassRegistered(className) || field.isEmpty() || value.isEmpty())
        return false;
    HSharedPtr prototype = registeredPrototype(className);
    if (!prototype)
        return false;
    QVariantList binds;
    const QString sql = prototype->selectIdsByField(field, value, 0, 1, kHId, true, false, &binds);
    return sql.isEmpty() ? false : queryReturnsRow(sql, ok, binds);
}

bool CHIntent::existsByFields(const QString& className, bool* ok, const QStringList& fields, const QStringList& values)
{
    if (ok)
        *ok = false;
    if (!isClassRegistered(className) || fields.isEmpty() || values.isEmpty())
        return false;
    HSharedPtr prototype = registeredPrototype(className);
    if (!prototype)
        return false;
    QVariantList binds;
    const QString sql = prototype->selectIdsByFields(fields, values, 0, 1, kHId, true, false, &binds);
    return sql.isEmpty() ? false : queryReturnsRow(sql, ok, binds);
}

// Returns -1 for an unknown class and for a failed statement or step, so that 0 can mean an empty
// table.
int CHIntent::countRecords(const QString& className)
{
    if (className.isEmpty() || !isClassRegistered(className))
        return -1;
    CPooledConnection conn;
    int count = -1;
    if (CStatementHandle stmt(conn, QStringLiteral("SELECT Count(*) FROM %1").arg(className)); stmt) {
        if (!stmt->step())
            stmt->printError(QString(QLatin1String("")));
        else if (stmt->columnCount() == 1)
            count = stmt->columnInt(0, nullptr);
    }
    return count;
}

bool CHIntent::dropTable(const QStringList& classNames)
{
    bool all = true;
    // Each table has its own statement. A failure is remembered and the loop goes on, so the
    // tables after it are still tried. An empty list gives true.
    for (const QString& className : classNames) {
        CPooledConnection conn;
        CStatementHandle stmt(conn, QStringLiteral("DROP TABLE %1").arg(className));
        if (!stmt) {
            all = false;
        } else if (!stmt->step()) {
            stmt->printError(className);
            all = false;
        }
    }
    return all;
}

QStringList CHIntent::listTables()
{
    QStringList tables;
    CPooledConnection conn;
    CStatementHandle stmt(
        conn, QStringLiteral("SELECT Name FROM sqlite_master WHERE type = '%1'").arg(QStringLiteral("table")));
    if (stmt) {
        if (!stmt->step()) {
            stmt->printError(QStringLiteral("sqlite_master"));
        } else {
            bool more = stmt->columnCount() > 0;
            // The step above already stands on the first row, so a row is read before nextRow
            // moves on.
            while (more) {
                for (int i = 0; i < stmt->columnCount(); ++i)
                    if (stmt->columnName(i) == QLatin1String("name"))
                        tables.append(stmt->columnText(i, nullptr));
                more = stmt->nextRow();
            }
        }
    }
    return tables;
}

bool CHIntent::validateForSave() const
{
    const HSharedPtr prototype = registeredPrototype(m_className);
    if (!prototype) {
        std::printf("Save failed : class %s is not registered with CHIntent\n", m_className.toUtf8().constData());
        return false;
    }
    const QHash<QString, QVariant>& registered = prototype->m_members;
    // A class registered without members skips this test and is decided by the last line, where
    // the record must be empty too.
    if (!registered.isEmpty() && registered.size() != m_members.size()) {
        const QString text =
            QStringLiteral("Save failed : Original registered members list:\n %1 \n Current saveing "
                           "members list: \n %2 \n")
                .arg(prototype->memberNames().join(QLatin1Char('\n')), memberNames().join(QLatin1Char('\n')));
        std::printf("%s", text.toUtf8().constData());
        return false;
    }
    for (auto it = registered.constBegin(); it != registered.constEnd(); ++it) {
        const QString& name = it.key();
        const QVariant* value = findMember(name);
        if (!value) {
            std::printf("Save failed : %s registered member %s type is different from the saving member type\n",
                        m_className.toUtf8().constData(), name.toUtf8().constData());
            return false;
        }
        const int type = value->userType();
        if (type == g_hSharedPtrMetaTypeId) {
            const HSharedPtr child = value->value<HSharedPtr>();
            if (child && !child->validateForSave())
                return false;
        } else if (type == g_hIntentListMetaTypeId) {
            const HIntentList children = value->value<HIntentList>();
            for (int i = 0; i < children.size(); ++i) {
                const HSharedPtr& child = children.at(i);
                if (!child || child->validateForSave())
                    continue;
                const CHIntent& first = children.first() ? *children.first() : *child;
                const CHIntent& current = *child;
                if (typeid(current) != typeid(first)) {
                    std::printf("Save failed : HIntent array %s has mismatched objects. Array start with = %s got "
                                "one %s at index %d\n",
                                name.toUtf8().constData(), typeid(first).name(), typeid(current).name(), i);
                    return false;
                }
            }
        }
    }
    // Every registered member is present and the counts agree (or the class
    // has no members): the record holds nothing its class lacks.
    return !registered.isEmpty() || m_members.isEmpty();
}

void CHIntent::addReservedMembersRecursive()
{
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        const int type = it.value().userType();
        if (type == g_hSharedPtrMetaTypeId) {
            const HSharedPtr child = it.value().value<HSharedPtr>();
            if (child)
                child->addReservedMembersRecursive();
        } else if (type == g_hIntentListMetaTypeId) {
            for (const HSharedPtr& child : it.value().value<HIntentList>())
                if (child)
                    child->addReservedMembersRecursive();
        }
    }
    // Comes after the loop, so that a change to m_members cannot disturb its iterator. A record
    // that is not active gets nothing itself but has still passed the call on to its children.
    if (m_activeRecord)
        addReservedMembers();
}
