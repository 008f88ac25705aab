// Start-up of the database.
#include "orv/globaldatabase.h"
#include "database/dbconnectionpool.h"
#include "orv/chintent.h"
#include "orv/fixedpaths.h"
#include "orv/globalstate.h"
#include "orv/logger.h"

int CGlobal::initDatabase()
{
    CDBConnectionPool::instance()->init(QString::fromLatin1(FixedPaths::kDatabaseFile));
    CHIntent::createAllTables();
    // The database layer prints its diagnostics; the file keeps only its banner.
    if (g_logger)
        g_logger->addLogFile(g_logDir.absoluteFilePath(QStringLiteral("database.log")), QStringLiteral("Database Log"));
    return 0;
}
