/*
 * Builds SQLite databases for tests by feeding SQL text to the sqlite3 command-line tool, which
 * must be on the PATH. The text functions only compose statements; nothing touches the disk until
 * runSqlite or makeVersionDir is given their result. The schema text has to come before the row
 * text, since the rows need its table.
 */
#include "dbfixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include "testsupport.h"

namespace orvtest {
namespace {

bool runTool(const QStringList& args, const QByteArray& input, QByteArray* output)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), args);
    if (!p.waitForStarted())
        return false;
    p.write(input);
    // Closing the input tells sqlite3 that the SQL has ended; left open, the tool would wait for
    // more until the 60 seconds ran out.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        return false;
    if (output)
        *output = p.readAllStandardOutput();
    // Any text on standard error counts as failure, even with exit code 0.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && p.readAllStandardError().isEmpty();
}

// Makes an SQL literal by doubling the single quotes: O'Brien becomes 'O''Brien'.
QString quoted(const QString& text)
{
    QString t = text;
    return QLatin1Char('\'') + t.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

}  // namespace

// Statements that ran before a failing one stay in the file unless the SQL opened a transaction.
bool runSqlite(const QString& dbPath, const QString& sql)
{
    return runTool({QStringLiteral("-batch"), QStringLiteral("-bail"), dbPath}, sql.toUtf8(), nullptr);
}

QString vmoDetailsSchemaSql()
{
    return QStringLiteral(
        "CREATE TABLE IF NOT EXISTS CORVVmoDetails (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT,"
        "vmoname_h_STRING TEXT,passphrase_h_STRING TEXT,username_h_STRING TEXT,password_h_STRING TEXT,"
        "certificatepath_h_STRING TEXT,privatekeypath_h_STRING TEXT,privatekeypassword_h_STRING TEXT,"
        "providertype_h_LONGLONG INTEGER,orvversionDB_h_STRING TEXT,attachable_id_h_LONGLONG INTEGER,"
        "attachable_type_h_STRING TEXT,created_at_h_STRING TEXT,update_at_h_STRING TEXT);\n"
        "CREATE TABLE IF NOT EXISTS CORVVmoDetails_polymorphic ( h_id INTEGER PRIMARY KEY AUTOINCREMENT,"
        "parent_id INTEGER NOT NULL,child_id INTEGER NOT NULL,child_type TEXT NOT NULL,child_name TEXT NOT NULL);\n");
}

// The id is the primary key, so a second row with the same id makes the insert fail.
QString vmoDetailsRowSql(int id, const QString& vmoname, const QString& username, const QString& password,
                         const QString& version)
{
    // The first arg call fills %1; the second fills %2 to %5 in one pass, so a "%3" inside a name
    // or password stays as it is.
    return QStringLiteral(
               "INSERT INTO CORVVmoDetails (h_id_h_LONGLONG,vmoname_h_STRING,passphrase_h_STRING,username_h_STRING,"
               "password_h_STRING,certificatepath_h_STRING,privatekeypath_h_STRING,privatekeypassword_h_STRING,"
               "providertype_h_LONGLONG,orvversionDB_h_STRING,attachable_id_h_LONGLONG,attachable_type_h_STRING,"
               "created_at_h_STRING,update_at_h_STRING) VALUES(%1,%2,'pp',%3,%4,'','','',1,%5,-1,'',"
               "'Jan-01-2025 10:00:00:000 am','Jan-01-2025 10:00:00:000 am');\n")
        .arg(id)
        .arg(quoted(vmoname), quoted(username), quoted(password), quoted(version));
}

bool makeVersionDir(const QString& base, const QString& name, const QString& sql, const QByteArray& key)
{
    const QString dir = base + QLatin1Char('/') + name;
    // The directory comes first because sqlite3 creates the database file but not its parent
    // directories.
    if (!QDir().mkpath(dir) || !runSqlite(dir + QStringLiteral("/orv.pdb"), sql))
        return false;
    // Null and empty differ: QByteArray() writes no key file, QByteArray("") writes an empty one.
    return key.isNull() || writeTextFile(dir + QStringLiteral("/orv_aes"), key);
}

}  // namespace orvtest
