// Table mapping of the record model: column names and types, stored forms,
// transactions and the creation and upgrade of each class's tables.
#include "database/dbconnection.h"
#include "database/dbstatement.h"
#include "database/dbsupport.h"
#include "database/pooledconnection.h"
#include "database/statementhandle.h"
#include "orv/chintent.h"
#include "records/storedvalue.h"

#include <QLocale>
#include <cstdio>

namespace {

// Maps a record class to a SQLite table and keeps that table in step with the class's members. A
// column name joins the member name, a separator and a suffix for the value's type, so
// upgradeTable can split it again and compare it with the class. createAllTables walks the
// registered classes and calls createTable, which opens a transaction, lets upgradeTable alter an
// existing table, and otherwise builds the table, its unique index and its link table. The stored
// forms chosen in bindMemberValues must agree with the types declared by sqlColumnType.
QString suffixOf(int type)
{
    return orvrecords::suffixOfKind(orvrecords::kindOfType(type));
}

// Doubles in list text read back as the same double.
QString doubleText(double value)
{
    // Qt's default of six significant digits would turn 0.1234567 into 0.123457; the shortest form
    // keeps it whole and still writes 0.1 as 0.1.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

}  // namespace

// The suffix follows the type held, not the name, so a null value pointer makes it look up the
// member's current value. A qlonglong in attachable_id gives attachable_id_h_LONGLONG. An unknown
// member, or a type without a suffix, gives an empty string.
QString CHIntent::columnName(const QString& member, const QVariant* value) const
{
    const QVariant* v = value ? value : findMember(member);
    if (!v)
        return QString(QLatin1String(""));
    const QString suffix = suffixOf(v->userType());
    if (suffix.isEmpty())
        return QString(QLatin1String(""));
    return member + orvdb::kColumnSeparator + suffix;
}

int CHIntent::typeFromSuffix(const QString& suffix)
{
    return orvrecords::typeOfKind(orvrecords::kindOfSuffix(suffix.trimmed().toUpper()));
}

// h_id is set apart because SQLite numbers rows through a column declared exactly INTEGER PRIMARY
// KEY. A type without a suffix returns empty before NOT NULL is added, so a constraint cannot
// stand without a type.
QString CHIntent::sqlColumnType(const QString& member, const QVariant& value) const
{
    const int type = value.userType();
    QString sql;
    if (type == QMetaType::LongLong)
        sql = member == orvdb::kHId ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT") : QStringLiteral("INTEGER");
    else if (type == QMetaType::Bool)
        sql = QStringLiteral("VARCHAR(6)");
    else if (type == QMetaType::Double)
        sql = QStringLiteral("DOUBLE");
    else if (!suffixOf(type).isEmpty())
        sql = QStringLiteral("TEXT");
    else
        return QString(QLatin1String(""));
    if (m_notNull.contains(member))
        sql += QLatin1String(" NOT NULL");
    return sql;
}

// A list becomes one text joined by kListSeparator, so the IntList 1, 2, 3 fills a single column.
// A missing statement or an unsupported type returns false with nothing bound.
bool CHIntent::bindMemberValues(const QString& member, int index, CDBStatement* stmt, const QVariant& value) const
{
    Q_UNUSED(member);
    if (!stmt)
        return false;
    const int type = value.userType();
    QStringList parts;
    switch (type) {
    case QMetaType::LongLong:
        return stmt->bindInt64(index, value.toLongLong());
    case QMetaType::Double:
        return stmt->bindDouble(index, value.toDouble());
    case QMetaType::Bool:
        // A single bool is stored as a word, while bool lists below use 1 and 0; code that
        // compares these columns must keep the two forms apart.
        return stmt->bindText(index, value.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
    case QMetaType::QString:
        return stmt->bindText(index, value.toString());
    case QMetaType::QStringList:
        return stmt->bindText(index, value.toStringList().join(orvdb::kListSeparator));
    default:
        break;
    }
    if (type == g_intListMetaTypeId) {
        for (qlonglong v : value.value<IntList>())
            parts.append(QString::number(v));
    } else if (type == g_doubleListMetaTypeId) {
        for (double v : value.value<DoubleList>())
            parts.append(doubleText(v));
    } else if (type == g_boolListMetaTypeId) {
        for (bool v : value.value<BoolList>())
            parts.append(v ? QStringLiteral("1") : QStringLiteral("0"));
    } else if (type == g_hSharedPtrMetaTypeId) {
        // A child is stored here as its class name alone; its id belongs in the link table. A list
        // keeps the class name of its first child.
        const HSharedPtr child = value.value<HSharedPtr>();
        return stmt->bindText(index, child ? child->className() : QString());
    } else if (type == g_hIntentListMetaTypeId) {
        const HIntentList children = value.value<HIntentList>();
        const QString first = !children.isEmpty() && children.first() ? children.first()->className() : QString();
        return stmt->bindText(index, first);
    } else {
        return false;
    }
    return stmt->bindText(index, parts.join(orvdb::kListSeparator));
}

// With begin false this is the COMMIT. Neither form rolls back on failure, so the caller has to
// roll back or discard the connection.
bool CHIntent::beginTransaction(QSharedPointer<CDBConnection> conn, bool begin)
{
    // IMMEDIATE takes the write lock at once: a write that reads first could
    // otherwise meet a newer commit and never get its lock.
    return orvdb::executeOrRollback(conn, begin ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("COMMIT"),
                                    QVariantList(), false, m_className);
}

bool CHIntent::rollbackTransaction(QSharedPointer<CDBConnection> conn)
{
    return orvdb::executeOrRollback(conn, QStringLiteral("ROLLBACK"), QVariantList(), false, m_className);
}

bool CHIntent::executeOrRollback(QSharedPointer<CDBConnection> conn, const QString& sql, bool rollbackOnFailure)
{
    return executeOrRollback(conn, sql, QVariantList(), rollbackOnFailure);
}

// With rollbackOnFailure true a failed statement also ends the transaction and the caller just
// returns; with false the caller must roll back.
bool CHIntent::executeOrRollback(QSharedPointer<CDBConnection> conn, const QString& sql, const QVariantList& binds,
                                 bool rollbackOnFailure)
{
    return orvdb::executeOrRollback(conn, sql, binds, rollbackOnFailure, m_className);
}

// Returns 0 when no table description can be read, which sends createTable on to create one, 1
// when a change failed and 2 when the table is ready. The caller must hold the transaction and
// roll back on 1.
int CHIntent::upgradeTable(QSharedPointer<CDBConnection> conn)
{
    if (!conn)
        return 0;
    CStatementHandle info(conn, QStringLiteral("pragma table_info( %1 )").arg(m_className));
    if (!info || !info->step() || info->columnCount() == 0)
        return 0;
    // The first two lists start full and shrink as columns are read: members without a column, and
    // required members not yet marked NOT NULL. They hold member names, whereas existingNotNull
    // holds full column names.
    QStringList missing = memberNames();
    QStringList pendingNotNull = m_notNull;
    QStringList existingNotNull;
    bool more = true;
    while (more) {
        QString column;
        qlonglong notNull = 0;
        for (int i = 0; i < info->columnCount(); ++i) {
            const QString name = info->columnName(i);
            if (name == QLatin1String("name"))
                column = info->columnText(i, nullptr);
            else if (name == QLatin1String("notnull"))
                notNull = info->columnInt64(i, nullptr);
        }
        const QStringList parts = column.split(orvdb::kColumnSeparator);
        const QString member = parts.value(0);
        const QString suffix = parts.value(1);
        if (missing.contains(member)) {
            missing.removeAll(member);
            // A type mismatch is only reported: the column counts as present and is not converted.
            if (typeFromSuffix(suffix) != memberType(member))
                std::printf("Error %s data mismatch for variable %s got %s type from table\n",
                            m_className.toUtf8().constData(), member.toUtf8().constData(), suffix.toUtf8().constData());
        }
        if (notNull != 0) {
            pendingNotNull.removeAll(member);
            existingNotNull.append(column);
        }
        more = info->nextRow();
    }
    info.reset();

    for (const QString& member : missing) {
        const QVariant* value = findMember(member);
        if (!value)
            continue;
        // SQLite accepts a new NOT NULL column only with a default that is not null, and existing
        // rows take that default. A missing qlonglong attachable_id that is not required becomes
        // ADD COLUMN attachable_id_h_LONGLONG INTEGER DEFAULT 0.
        const QString sql = QLatin1String("ALTER TABLE ") + m_className + QLatin1String(" ADD COLUMN ") +
                            columnName(member, value) + QLatin1Char(' ') + sqlColumnType(member, *value) +
                            QLatin1String(" DEFAULT ") + QLatin1String("0");
        if (!executeOrRollback(conn, sql, false))
            return 1;
    }
    if (pendingNotNull.isEmpty())
        return 2;
    // The old index has the same name but may cover fewer columns; without this drop, IF NOT
    // EXISTS below would keep it.
    if (!executeOrRollback(conn, QStringLiteral("DROP INDEX IF EXISTS %1_index").arg(m_className), false))
        return 1;
    QStringList columns;
    for (const QString& member : pendingNotNull)
        if (hasMember(member))
            columns.append(columnName(member));
    columns += existingNotNull;
    const QString sql =
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1_index ON %2 (").arg(m_className, m_className) +
        columns.join(QLatin1Char(',')) + QLatin1Char(')');
    return executeOrRollback(conn, sql, false) ? 2 : 1;
}

bool CHIntent::createTable()
{
    // Given back only when the tables are in: a failure may leave the
    // connection inside a transaction.
    CPooledConnection conn(CPooledConnection::Discard);
    if (!beginTransaction(conn, true))
        return false;
    const int upgraded = upgradeTable(conn);
    // upgradeTable leaves the rollback to its caller, unlike the statements below, which pass
    // true.
    if (upgraded == 1) {
        rollbackTransaction(conn);
        return false;
    }
    if (upgraded != 2) {
        QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (").arg(m_className);
        // The required columns share one index, so the combination must be unique: with two of
        // them, 1,2 and 1,3 can both be stored, but a second 1,2 is refused.
        QStringList uniqueColumns;
        for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
            const QString column = columnName(it.key(), &it.value());
            sql += column + QLatin1Char(' ') + sqlColumnType(it.key(), it.value()) + QLatin1Char(',');
            if (m_notNull.contains(it.key()))
                uniqueColumns.append(column);
        }
        sql.chop(1);
        sql += QLatin1Char(')');
        if (!executeOrRollback(conn, sql, true))
            return false;
        if (!uniqueColumns.isEmpty()) {
            const QString index = QStringLiteral("CREATE UNIQUE INDEX %1_index ON %2 (").arg(m_className, m_className) +
                                  uniqueColumns.join(QLatin1Char(',')) + QLatin1Char(')');
            if (!executeOrRollback(conn, index, true))
                return false;
        }
        // child_type is stored beside child_id because ids are numbered per table, so two child
        // classes can use the same id.
        const QString links =
            QStringLiteral("CREATE TABLE IF NOT EXISTS %1_polymorphic ( h_id INTEGER PRIMARY KEY "
                           "AUTOINCREMENT,parent_id INTEGER NOT NULL,child_id INTEGER NOT NULL,child_type "
                           "TEXT NOT NULL,child_name TEXT NOT NULL)")
                .arg(m_className);
        if (!executeOrRollback(conn, links, true))
            return false;
        // arg fills the markers in order of their numbers, so %3 takes the second argument
        // although there is no %2. The third index covers the columns by which removals look up a
        // single link.
        const char* const indexes[] = {
            "CREATE INDEX IF NOT EXISTS %1_index_ONE ON %3_polymorphic ( parent_id ,child_name)",
            "CREATE INDEX IF NOT EXISTS %1_index_TWO ON %3_polymorphic ( parent_id )",
            "CREATE INDEX IF NOT EXISTS %1_index_THREE ON %3_polymorphic ( parent_id ,child_id,child_type)"};
        for (const char* text : indexes)
            if (!executeOrRollback(conn, QString::fromLatin1(text).arg(m_className, m_className), true))
                return false;
    }
    if (!beginTransaction(conn, false))
        return false;
    conn.setReturn(CPooledConnection::GiveBack);
    return true;
}

void CHIntent::createAllTables()
{
    // The registry is only reachable by name; walk the names it reports.
    for (const QString& className : registeredClassNames()) {
        HSharedPtr prototype = registeredPrototype(className);
        if (!prototype || !prototype->isActiveRecord())
            continue;
        // Each class has its own connection and transaction, so one failure does not undo or stop
        // the others.
        if (!prototype->createTable())
            std::printf("Error creating table for class %s\n", prototype->className().toUtf8().constData());
    }
}
