// Fixtures for database tests: databases built with the sqlite3 tool from SQL
// text, and trees of version directories of earlier installations.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace orvtest {

// Runs the sqlite3 tool on the database file with the SQL text on its
// standard input; stops at the first error. True when the tool succeeded.
bool runSqlite(const QString& dbPath, const QString& sql);

// The controller-details table and its link table as the record model of an
// earlier version wrote them.
QString vmoDetailsSchemaSql();

// One controller-details row with the given id.
QString vmoDetailsRowSql(int id, const QString& vmoname, const QString& username, const QString& password,
                         const QString& version);

// A version directory base/name holding "orv.pdb" built from the SQL text
// and, unless key is null, the key file "orv_aes" with that content.
bool makeVersionDir(const QString& base, const QString& name, const QString& sql, const QByteArray& key = QByteArray());

}  // namespace orvtest
