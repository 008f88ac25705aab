/*
 * Turns server settings pages into simpler answers: option flags from the install type, a list of
 * message IDs, and two judgements on the install state. Both judgements read the state through one
 * local helper, whose ok flag separates a missing state from one that was read. Nothing is kept
 * between calls, so they can run in any order.
 */
#include "resources/installstates.h"

#include "orv/log.h"
#include "orv/sametext.h"
#include "orv/settingvalueconstants.h"
#include "orv/taskstateconstants.h"
#include "pages/serversettingsmembers.h"
#include "pages/settingsmembers.h"

namespace {

// The "State" of the page's "InstallState"; ok false without either.
QString installStateOf(const CHIntent& page, bool& ok)
{
    const HSharedPtr state = page.getHIntentValue(ServerSettingsMembers::kInstallState, ok);
    // A null object also counts as missing, because it is dereferenced below.
    if (!ok || !state) {
        ok = false;
        return QString();
    }
    return state->getStringValue(ServerSettingsMembers::kState, ok);
}

}  // namespace

int CInstallStates::mapInstallTypeToOptions(const CHIntent& baselineSettings, const HSharedPtr& options)
{
    bool ok = false;
    const QString type = baselineSettings.getStringValue(ServerSettingsMembers::kInstallType, ok);
    const bool force = baselineSettings.getBoolValue(ServerSettingsMembers::kForceInstall, ok);
    const bool firmwareOnly =
        sameText(type, kInstallTypeFirmwareOnly) || sameText(type, kInstallTypeFirmwareOnlyOffline);
    const bool all = sameText(type, kInstallTypeFirmwareAndOsDrivers);
    if (!options)
        return 0;
    // With force, the firmware-and-drivers type sets all four flags, while a firmware-only type
    // leaves just software-only false. Without force, only a firmware-only type sets anything: the
    // firmware-only flag.
    options->setBool(SettingsMembers::kRewrite, force && (firmwareOnly || all));
    options->setBool(SettingsMembers::kDowngrade, force && (firmwareOnly || all));
    options->setBool(SettingsMembers::kFirmwareOnly, firmwareOnly || (force && all));
    options->setBool(SettingsMembers::kSoftwareOnly, force && all);
    return 0;
}

QStringList CInstallStates::messageIds(const HIntentList& messages)
{
    QStringList ids;
    for (const HSharedPtr& message : messages) {
        bool ok = false;
        // Null messages and empty IDs are skipped, so positions in the result need not match those
        // in the input.
        const QString id = message ? message->getStringValue(ServerSettingsMembers::kMessageId, ok) : QString();
        if (!id.isEmpty())
            ids.append(id);
    }
    return ids;
}

bool CInstallStates::isTeramisInstallStateUpdatable(const CHIntent& newPage, const CHIntent& currentPage)
{
    bool ok = false;
    const QString state = installStateOf(newPage, ok);
    if (!ok)
        return false;
    ORV_LOG_INFO(QStringLiteral("stateStr=%1\n").arg(state));
    if (sameText(state, kInstallStatePending)) {
        // A pending state counts only if the current page is pending too; a change to pending
        // gives false.
        const QString oldState = installStateOf(currentPage, ok);
        ORV_LOG_INFO(QStringLiteral("oldStateStr=%1\n").arg(oldState));
        return ok && sameText(oldState, kInstallStatePending);
    }
    return !sameText(state, kInstallStateUninitialized);
}

int CInstallStates::compareInstallStates(const CHIntent& first, const CHIntent& second, bool queuedUpdateMode)
{
    // Queued mode reports equality without reading either page, so even a missing state gives 0
    // here.
    if (queuedUpdateMode)
        return 0;
    bool firstOk = false;
    bool secondOk = false;
    const QString a = installStateOf(first, firstOk);
    const QString b = installStateOf(second, secondOk);
    if (!firstOk || !secondOk)
        return -1;
    // Never -1 for states that differ: that stands for a missing one.
    return sameText(a, b) ? 0 : 1;
}
