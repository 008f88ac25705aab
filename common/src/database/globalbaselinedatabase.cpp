// The baseline's package database: which of its packages apply to a server
// whose devices the agent discovers itself, and which it knows at all.
#include "database/dbconnection.h"
#include "database/dbconnectionpool.h"
#include "database/dbstatement.h"
#include "database/statementhandle.h"
#include "orv/globaldatabase.h"
#include "orv/log.h"

#include <sqlite3.h>

namespace {

// The double-quoted texts are SQL string literals: SQLite takes them so
// when they name no column.
QString selfDiscoveryStatement()
{
    const QString path = QStringLiteral("[CSWKey].sw_key_expected_path_h_STRING like ");
    QString firmware = QStringLiteral("(") + path + QStringLiteral("\"%firmware%\"\t\t\tAND (");
    const char* const classes[] = {"QLOGIC", "EMULEX", "BROCADE",  "NIC",    "INTEL_NIC", "NETXEN_NIC", "TAPE",
                                   "SEP",    "BPM",    "broadcom", "sashba", "lom",       "legacy",     "sactrl"};
    bool first = true;
    for (const char* deviceClass : classes) {
        firmware += (first ? QString() : QStringLiteral("\t\t\t\tOR ")) + path + QStringLiteral("\"%:") +
                    QLatin1String(deviceClass) + QStringLiteral("%\"");
        first = false;
    }
    firmware += QStringLiteral("\t\t\t\t)\t\t\t)\t\t");
    return QStringLiteral("select %1 where %2 AND %3 AND (%4 OR %5)")
        .arg(QStringLiteral("DISTINCT [CComponent].component_file_name_h_STRING FROM CComponent,CSWKey"),
             QStringLiteral("[CComponent].h_id_h_LONGLONG=[CSWKey].attachable_id_h_LONGLONG"),
             QStringLiteral("([CComponent].component_file_name_h_STRING like \"%.rpm\" OR "
                            "[CComponent].component_file_name_h_STRING like \"%.tsexe\")"),
             path + QStringLiteral("\"%:sd:%\""), firmware);
}

const QString kCatalogueStatement =
    QStringLiteral("select DISTINCT component_file_name_h_STRING FROM CComponent where component_file_name_h_STRING "
                   "like \"%.rpm\" OR component_file_name_h_STRING like \"%.tsexe\"");

// The non-empty texts of column 0 of every row; false when the statement
// could not be prepared or run (logged).
bool readNames(CDBConnection* connection, const QString& sql, QStringList& names)
{
    CStatementHandle statement(connection, sql);
    if (!statement || statement->lastResult() != SQLITE_OK) {
        ORV_LOG_ERROR(QStringLiteral("Unable to create query statement."));
        return false;
    }
    if (!statement->step()) {
        ORV_LOG_ERROR(QStringLiteral("Unable to execute the statement: %1").arg(sql));
        return false;
    }
    for (bool row = statement->columnCount() > 0; row; row = statement->nextRow()) {
        bool ok = false;
        const QString name = statement->columnText(0, &ok);
        if (ok && !name.isEmpty())
            names.append(name);
    }
    return true;
}

}  // namespace

int CGlobal::readBaselinePackages(const QString& databaseFile, QStringList& selfDiscovery, QStringList& catalogue)
{
    // Made on the first call, gone at exit.
    static CDBConnectionPool pool;
    pool.init(databaseFile);
    const QSharedPointer<CDBConnection> connection = pool.acquire();
    if (!connection || !connection->isOpen()) {
        ORV_LOG_ERROR(QStringLiteral("Unable to connect to Database."));
        return 1;
    }
    const int result = readNames(connection.data(), selfDiscoveryStatement(), selfDiscovery) ? 0 : 1;
    readNames(connection.data(), kCatalogueStatement, catalogue);
    // Closed, not kept: the next call may read another file of that name.
    pool.release(connection, true);
    pool.reset();
    return result;
}
