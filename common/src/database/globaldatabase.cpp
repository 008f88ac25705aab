// Start-up of the database.
#include "orv/globaldatabase.h"
#include "database/dbconnectionpool.h"
#include "orv/chintent.h"
#include "orv/fixedpaths.h"
#include "orv/logger.h"
#include "orv/processstate.h"

int CGlobal::initDatabase()
{
    CDBConnectionPool::instance()->init(QString::fromLatin1(FixedPaths::kDatabaseFile));
    CHIntent::createAllTables();
    // The database layer prints its diagnostics; the file keeps only its banner.
    if (orvState().g_logger)
        orvState().g_logger->addLogFile(orvState().g_logDir.absoluteFilePath(QStringLiteral("database.log")),
                                        QStringLiteral("Database Log"));
    return 0;
}
