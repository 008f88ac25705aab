// A task item and a component of the controller's repository from any JSON
// through the copy rules the walk reads them by (the GETs split off), then
// the checks the walk makes on them: no crash, no leak, no hang. The first
// byte picks the item or the component.
#include "deploy/taskitemmembers.h"
#include "deploy/vmoqueuedupdateexecutor.h"
#include "deploy/vmoupdatetask.h"
#include "rest/restjson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const HSharedPtr json = recordFromJsonObject(QByteArray(reinterpret_cast<const char*>(data + 1), int(size - 1)));
    if (!json)
        return 0;
    const HSharedPtr record(new CHIntent);
    if (data[0] % 2 == 0) {
        CVMOUpdateTask::copyTaskItem(*json, *record);
        CVMOUpdateTask::needsComponent(*record);
        CVMOQueuedUpdateExecutor::isTaskItemFailed(record);
        CVMOQueuedUpdateExecutor::isSystemResetRequired(record);
        bool ok = false;
        CVMOQueuedUpdateExecutor::taskCommandFromString(record->getStringValue(TaskItemMembers::kCommand, ok));
    } else {
        CVMOUpdateTask::copyComponent(*json, *record);
        CVMOQueuedUpdateExecutor::isUpdatableByAgent(record);
        CVMOQueuedUpdateExecutor::isUpdatableByUefi(record);
    }
    CVMOUpdateTask::loggableText(*record);
    return 0;
}
