/*
 * Picks the requestor by testing the cases in order, where the first match decides; an empty
 * Decision leaves everything as it is.
 */
#include "resources/requestorrule.h"

#include "orv/log.h"
#include "orv/sametext.h"
#include "orv/taskstateconstants.h"

COperationRequestorRule::Decision COperationRequestorRule::decide(const Input& input)
{
    const bool teramis = sameText(input.requestor, kRequestorTeramis);
    // Has to precede the general check below, which would return without giving the request back.
    if (teramis && !input.pagePresent)
        return {kRequestorOsAdministrator, false};
    if (!input.pagePresent || !input.state) {
        ORV_LOG_INFO(QStringLiteral("Unable to read from zqserversettings"));
        return {};
    }
    const QString& state = *input.state;
    ORV_LOG_INFO(QStringLiteral("state is  %1").arg(state));
    if (sameText(state, kInstallStatePending))
        return {kRequestorTeramis, false};
    // Tested before the queue flag, so a withdrawn request is released even while queued updates
    // are enabled.
    if (sameText(state, kInstallStateUninitialized)) {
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
