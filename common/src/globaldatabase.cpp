// Start-up of the database.
#include "chintent.h"
#include "dbconnectionpool.h"
#include "global.h"
#include "logger.h"

int CGlobal::initDatabase()
{
    CDBConnectionPool::instance()->init(QStringLiteral("/opt/orv/vital/orv.pdb"));
    CHIntent::createAllTables();
    // The database layer prints its diagnostics; the file keeps only its banner.
    if (g_logger)
        g_logger->addLogFile(g_logDir.absoluteFilePath(QStringLiteral("database.log")), QStringLiteral("Database Log"));
    return 0;
}
