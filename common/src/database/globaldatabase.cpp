// Start-up of the database.
#include "orv/globaldatabase.h"
#include "database/dbconnectionpool.h"
#include "database/dbreport.h"
#include "orv/chintent.h"
#include "orv/fixedpaths.h"
#include "orv/globallogging.h"
#include "orv/logger.h"
#include "orv/processstate.h"
#include "orv/vmodetailsrow.h"

#include <stdexcept>

int CGlobal::initDatabase()
{
    const QString path = QString::fromLatin1(FixedPaths::kDatabaseFile);
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    pool->init(path);
    // Every command needs the stored records: one that cannot have them
    // fails, it never goes on without.
    QString why;
    if (!pool->readsAsDatabase(why)) {
        const QString text = QStringLiteral("The database %1 cannot be opened: %2").arg(path, why);
        ORV_DB_ERROR(text);
        throw std::runtime_error(text.toStdString());
    }
    CHIntent::createAllTables();
    // Without it the lookup would only be slower.
    orvdetails::indexLookup();
    // The database layer logs its diagnostics; the file keeps only its banner.
    if (orvState().g_logger)
        orvState().g_logger->addLogFile(orvState().g_logDir.absoluteFilePath(QStringLiteral("database.log")),
                                        QStringLiteral("Database Log"), CGlobal::kLogFileLimit,
                                        &CGlobal::keepPreviousLogFile);
    return 0;
}
