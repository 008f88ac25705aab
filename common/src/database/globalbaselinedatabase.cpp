// The baseline's package database: which of its packages apply to a server
// whose devices the agent discovers itself, and which it knows at all.
#include "database/dbconnection.h"
#include "database/dbstatement.h"
#include "database/statementhandle.h"
#include "orv/clock.h"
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

// The file comes from the image and is checked by nobody: a view that never
// ends must not hold the stage. SQLite asks every this many steps.
constexpr int kProgressSteps = 1000;
constexpr int64_t kQueryLimitMs = 60000;

struct QueryDeadline {
    int64_t at;
    bool passed;
};

int pastDeadline(void* context)
{
    auto* deadline = static_cast<QueryDeadline*>(context);
    deadline->passed = deadline->passed || CClock::current()->monotonicMs() >= deadline->at;
    return deadline->passed ? 1 : 0;
}

}  // namespace

int CGlobal::readBaselinePackages(const QString& databaseFile, QStringList& selfDiscovery, QStringList& catalogue)
{
    // Read-only and past the program's pool: nothing is set up, created or
    // left beside a file that is not ours.
    CDBConnection connection(databaseFile);
    if (!connection.openReadOnly()) {
        ORV_LOG_ERROR(QStringLiteral("Unable to connect to Database."));
        return 1;
    }
    QueryDeadline deadline{CClock::current()->monotonicMs() + kQueryLimitMs, false};
    sqlite3_progress_handler(connection.handle(), kProgressSteps, pastDeadline, &deadline);
    const int result = readNames(&connection, selfDiscoveryStatement(), selfDiscovery) ? 0 : 1;
    if (!deadline.passed)
        readNames(&connection, kCatalogueStatement, catalogue);
    sqlite3_progress_handler(connection.handle(), 0, nullptr, nullptr);
    if (deadline.passed) {
        ORV_LOG_ERROR(QStringLiteral("The package database %1 gave no answer within %2 seconds; its queries were given "
                                     "up")
                          .arg(databaseFile)
                          .arg(kQueryLimitMs / 1000));
        selfDiscovery.clear();
        catalogue.clear();
        return kBaselinePackagesTimedOut;
    }
    return result;
}
