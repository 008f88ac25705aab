/*
 * Answers questions about install and schedule states by passing the cached pages and
 * m_scheduleState to helper classes, which get what they need as arguments while these methods add
 * the lock. clearAdditionalMessageIDs does more: it rewrites the settings page and, on request,
 * the server settings page. Other methods call in here with the mutex already held, so the guard
 * must allow re-entry.
 */
#include "orv/controllerconstants.h"
#include "orv/log.h"
#include "orv/taskstateconstants.h"
#include "pages/serversettingsmembers.h"
#include "pages/settingsmembers.h"
#include "pages/zqorvmembers.h"
#include "resources/installstates.h"
#include "resources/koxinterface.h"
#include "resources/schedulestates.h"
#include "resources/vmodatetimereader.h"
#include "rest/koxadapter.h"

namespace {

// The management product's requestor, as it names itself on either brand.
bool isTeramis(const QString& requestor)
{
    // The whole name must match, in any letter case: "zyn teramis" is accepted, a longer name
    // containing it is not.
    return requestor.compare(kRequestorTeramis, Qt::CaseInsensitive) == 0 ||
           requestor.compare(QStringLiteral("ZYN Teramis"), Qt::CaseInsensitive) == 0;
}

}  // namespace

int CKOXInterface::mapInstallTypeToOptions(const CHIntent& baselineSettings, const HSharedPtr& options)
{
    const Guard guard(m_mutex);
    return CInstallStates::mapInstallTypeToOptions(baselineSettings, options);
}

int CKOXInterface::getScheduleState()
{
    const Guard guard(m_mutex);
    return m_scheduleState;
}

bool CKOXInterface::isScheduledDeployPending()
{
    const Guard guard(m_mutex);
    return CScheduleStates::isDeployPending(m_scheduleState);
}

QString CKOXInterface::scheduleStateToString(int state)
{
    const Guard guard(m_mutex);
    return CScheduleStates::name(state);
}

QString CKOXInterface::getScheduleStatusText()
{
    const Guard guard(m_mutex);
    return CScheduleStates::statusText(m_scheduleState);
}

// Reads m_settings as it is cached; neither this nor getScheduleDateTime starts a load.
QString CKOXInterface::getScheduleOption()
{
    const Guard guard(m_mutex);
    return CScheduleStates::option(m_settings);
}

QString CKOXInterface::getScheduleDateTime()
{
    const Guard guard(m_mutex);
    return CScheduleStates::dateTime(m_settings);
}

QStringList CKOXInterface::getMessageIDs(const HIntentList& messages)
{
    const Guard guard(m_mutex);
    return CInstallStates::messageIds(messages);
}

bool CKOXInterface::isTeramisInstallStateUpdatable(const CHIntent& newPage, const CHIntent& currentPage)
{
    const Guard guard(m_mutex);
    return CInstallStates::isTeramisInstallStateUpdatable(newPage, currentPage);
}

// The queued update mode is looked up here and passed along, since the helper is called without an
// object. syncStateWithTR takes 0 as no mismatch.
int CKOXInterface::compareInstallStates(const CHIntent& first, const CHIntent& second)
{
    const Guard guard(m_mutex);
    return CInstallStates::compareInstallStates(first, second, isVmoQueuedUpdateMode());
}

// When the settings page cannot be read, its error is returned and neither page is written. The
// server settings page is handled only when asked for and when the cached requestor is Teramis.
int CKOXInterface::clearAdditionalMessageIDs(bool serverSettingsToo)
{
    const Guard guard(m_mutex);
    // A fresh copy: the page may have changed since it was cached (another
    // process's "orv -set"). Without one, a whole-page write from the old
    // cache would undo those changes.
    CZQToolsSettingsNS fresh;
    int result = m_adapter->getZQToolsSettingsNS(fresh);
    if (result != 0) {
        ORV_LOG_ERROR(QStringLiteral("Unable to read the orv settings name space (%1); AdditionalMessageIDs are "
                                     "left as they are")
                          .arg(result));
        return result;
    }
    m_settings.assign(fresh);
    // The cache now holds a complete page from the controller, so a later ensureLoaded has no need
    // to fetch it.
    m_settingsLoaded = true;
    m_settings.removeMember(SettingsMembers::kAdditionalMessageIds);
    result = m_adapter->putZQToolsSettingsNS(m_settings);
    // A refused write puts the member back, so that the cache still shows what the controller
    // holds.
    if (result != 0)
        m_settings.assign(fresh);

    bool ok = false;
    if (!serverSettingsToo || !isTeramis(m_zqTools.getStringValue(ZqOrvMembers::kOperationRequestor, ok)))
        return result;
    const QString uri =
        QStringLiteral("/redfish/v1/systems/1/zqserversettings/%1/").arg(kNsFirmwareDriverBaselineSettings);
    HSharedPtr page;
    const int read = m_adapter->getResource(uri, page);
    if (read != 0 || !page) {
        ORV_LOG_ERROR(QStringLiteral("Unable to read zqserversettings (%1); its AdditionalMessageIDs are left as they "
                                     "are")
                          .arg(read));
        // A missing page with a read code of 0 is still reported as 1.
        return read != 0 ? read : 1;
    }
    const HSharedPtr installState = page->getHIntentValue(ServerSettingsMembers::kInstallState, ok);
    // Nothing to clear: the page is not written back.
    if (!ok || !installState)
        return result;
    installState->removeMember(ServerSettingsMembers::kAdditionalMessageIds);
    // The trimmed record goes back into the page that was just read, so the put returns the other
    // members unchanged.
    page->setHIntent(ServerSettingsMembers::kInstallState, installState, false);
    return m_adapter->putResource(*page, uri);
}

// The adapter call is handed over as a callback, which leaves it to the reader when to ask the
// controller. The InstallState updates use the result as their timestamp.
QString CKOXInterface::getVmoDateTime()
{
    const Guard guard(m_mutex);
    return CVmoDateTimeReader::read([this]() { return m_adapter->getVmoDateTime(); });
}
