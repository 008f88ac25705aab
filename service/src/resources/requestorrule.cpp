#include "resources/requestorrule.h"

#include "orv/log.h"
#include "orv/taskstateconstants.h"

namespace {

bool same(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

COperationRequestorRule::Decision COperationRequestorRule::decide(const Input& input)
{
    const bool teramis = same(input.requestor, kRequestorTeramis);
    if (teramis && !input.pagePresent)
        return {kRequestorOsAdministrator, false};
    if (!input.pagePresent || !input.state) {
        ORV_LOG_INFO(QStringLiteral("Unable to read from zqserversettings"));
        return {};
    }
    const QString& state = *input.state;
    ORV_LOG_INFO(QStringLiteral("state is  %1").arg(state));
    if (same(state, kInstallStatePending))
        return {kRequestorTeramis, false};
    if (same(state, kInstallStateUninitialized)) {
        if (teramis)
            return {kRequestorOsAdministrator, true};
        return {};
    }
    if (input.queuedUpdates) {
        ORV_LOG_INFO(QStringLiteral("In l_bVmoQueuedUpdatesEnabled condition"));
        return {kRequestorTeramis, false};
    }
    return {};
}
