// The offline log upload that CGlobal::runOfflineGatherLogs runs at an error
// exit: a second adapter and resources object of their own, so that the
// upload does not depend on the state the failed run left in the first.
#include "engine/zqdqmadapter.h"
#include "orv/controllerconstants.h"
#include "orv/globalconsole.h"
#include "orv/log.h"
#include "orv/processstate.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"

#include <exception>

namespace {

void gatherOfflineLogsStep(const QString& applicationDir, bool redfish)
{
    // The process is ending with an error already: nothing may escape.
    try {
        CKOXAdapter adapter(applicationDir, true, redfish);
        CKOXInterface resources(&adapter, true);
        CZQDQMAdapter::gatherOfflineLogs(resources, orvState().g_logDir.filePath(kStagingDirectoryName),
                                         QStringLiteral("Error"));
    } catch (const std::exception& error) {
        ORV_LOG_ERROR(QStringLiteral("Application error: %1").arg(QString::fromLocal8Bit(error.what())));
    }
}

struct StepRegistrar {
    StepRegistrar() { CGlobal::registerOfflineGatherLogsStep(&gatherOfflineLogsStep); }
};

const StepRegistrar g_offlineGatherLogsStepRegistrar;

}  // namespace

// Referenced by the link options of the service library, so that the linker
// keeps this file (and with it the registration) in every program.
extern "C" void orvOfflineGatherLogsStep() {}
