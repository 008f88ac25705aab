/*
 * Publishes the agent's request state and messages into the InstallState record of the server
 * settings page. syncStateWithTR compares a freshly read page with the cached one and then picks
 * the short update, the full update, or a move to a failed state followed by the full update.
 * addAdditionalMessage stores its message in the agent's settings first and then runs that sync.
 * The methods share the cached pages and call each other with the mutex held, so its guard must
 * allow re-entry.
 */
#include "orv/controllerconstants.h"
#include "orv/log.h"
#include "orv/messagecodes.h"
#include "orv/sametext.h"
#include "orv/taskstateconstants.h"
#include "pages/serversettingsmembers.h"
#include "pages/settingsmembers.h"
#include "pages/zqorvmembers.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"

namespace {

// The failed state of a request whose owner changed its own state under it;
// empty when the agent's state has none.
QString failedStateOf(const QString& requestStatus)
{
    // The table is built on the first call and kept. Several running states share one failure:
    // Staging and Staged both lead to StageFailed.
    static const struct {
        const QString& from;
        const QString& to;
    } repairs[] = {
        {kRequestStateStaging, kRequestStateStageFailed},
        {kRequestStateStaged, kRequestStateStageFailed},
        {kRequestStateInstalling, kRequestStateInstallFailed},
        {kRequestStateInstalledPendingReboot, kRequestStateInstallFailed},
        {kRequestStateActivating, kRequestStateActivateFailed},
        {kRequestStateActivated, kRequestStateActivateFailed},
    };
    for (const auto& r : repairs)
        if (sameText(requestStatus, r.from))
            return r.to;
    // A state outside the table, such as one that has already failed, gives an empty string, and
    // the caller then leaves the request status alone.
    return QString();
}

}  // namespace

// 0 means that the requestor is not TR or that no mismatch was found; it does not report how the
// publication went. 1 means the fresh page could not be read, a failed status write returns its
// own code, and kStateChangedInServerSettings reports a mismatch.
int CKOXInterface::syncStateWithTR(bool messageOnly, bool replaceWholePage)
{
    const Guard guard(m_mutex);
    bool ok = false;
    ensureLoaded(kNsSettings);
    const QString requestStatus = m_settings.getStringValue(SettingsMembers::kRequestStatus, ok);
    ensureLoaded(kNsZqOrv);
    const QString requestor = m_zqTools.getStringValue(ZqOrvMembers::kOperationRequestor, ok);
    if (!ok || requestor.compare(kRequestorTeramis, Qt::CaseInsensitive) != 0) {
        ORV_LOG_INFO(QStringLiteral("Operation requestor is not TR; skipping update to TR namespace"));
        return 0;
    }
    // Read straight from the adapter into a separate page: m_zqServerSettings must stay as it was
    // cached, or there would be nothing older to compare with.
    COperatingSystemSettingsNS fresh;
    if (m_adapter->getBaselineSettings(fresh) != 0) {
        ORV_LOG_INFO(QStringLiteral("Failed to read OS Settings name space"));
        return 1;
    }
    if (compareInstallStates(fresh, m_zqServerSettings) == 0) {
        ORV_LOG_INFO(QStringLiteral("No state mismatch in TR"));
        // The full record goes out only when neither queued update mode nor messageOnly holds;
        // either one alone selects the short update, which leaves the state out.
        if (!isVmoQueuedUpdateMode() && !messageOnly)
            updateTeramisInstallStateFull(fresh, replaceWholePage);
        else
            updateTeramisInstallState(fresh);
        return 0;
    }
    ORV_LOG_INFO(QStringLiteral("State mismatch in TR detected"));
    const QString failed = failedStateOf(requestStatus);
    if (!failed.isEmpty()) {
        // This comes before the publication because the full update takes its state from
        // m_settings. A request in Staging is thus published as StageFailed.
        const int written = setString(kNsSettings, SettingsMembers::kRequestStatus, failed);
        if (written != 0)
            return written;
        ORV_LOG_DEST(LogLevel::Info,
                     QStringLiteral("Successfully set the requestStatus in ORV settings to %1").arg(failed),
                     LogDestination::Service);
    }
    updateTeramisInstallStateFull(fresh, replaceWholePage);
    return MessageCode::kStateChangedInServerSettings;
}

// Sends only the message ID and a timestamp. Returns 1 without writing when the state may not be
// updated or the settings hold no message ID.
int CKOXInterface::updateTeramisInstallState(const CHIntent& freshPage)
{
    const Guard guard(m_mutex);
    if (!isTeramisInstallStateUpdatable(freshPage, m_zqServerSettings)) {
        ORV_LOG_WARN(QStringLiteral("State in TR name space is pending/uninitialized; skipping update to TR\n"));
        return 1;
    }
    if (!m_zqServerSettings.hasMember(ServerSettingsMembers::kInstallState))
        ORV_LOG_INFO(QStringLiteral("InstallState is NUll\n"));
    bool ok = false;
    const QString messageId = m_settings.getStringValue(SettingsMembers::kMessageId, ok);
    if (!ok)
        return 1;
    const HSharedPtr record(new CHIntent(ServerSettingsMembers::kInstallState));
    record->setString(ServerSettingsMembers::kMessageId, messageId);
    record->setString(ServerSettingsMembers::kInstalledStateTimestamp, getVmoDateTime());
    bool hadState = false;
    // Taken before setHIntent, because the merge below needs the members the record had before
    // this write.
    const HSharedPtr old = m_zqServerSettings.getHIntentValue(ServerSettingsMembers::kInstallState, hadState);
    const int written = setHIntent(kNsZqServerSettings, ServerSettingsMembers::kInstallState, record);
    // The controller merges the PATCH into its record and keeps the state;
    // so does the cache, or the next publication of a "Pending" request
    // would be refused for want of the state it was compared with.
    if (written == 0 && hadState && old) {
        // Works on a clone so that the old record is not altered through its shared pointer. For
        // example, a cached record with state Pending, message A and time 1, updated with message
        // B and time 2, ends as Pending, B and time 2.
        const HSharedPtr merged(old->clone());
        for (const QString& member :
             {ServerSettingsMembers::kMessageId, ServerSettingsMembers::kInstalledStateTimestamp}) {
            merged->removeMember(member);
            merged->setValue(member, record->value(member));
        }
        m_zqServerSettings.setHIntent(ServerSettingsMembers::kInstallState, merged, false);
    }
    return written;
}

// Builds a whole new InstallState record from the agent's settings. With replaceWholePage false
// only that record is handed to setHIntent; with true the page is read from the controller, given
// the new record and put back.
int CKOXInterface::updateTeramisInstallStateFull(const CHIntent& freshPage, bool replaceWholePage)
{
    const Guard guard(m_mutex);
    if (!isTeramisInstallStateUpdatable(freshPage, m_zqServerSettings)) {
        ORV_LOG_INFO(QStringLiteral("State in TR name space is pending/uninitialized; skipping update to TR\n"));
        return 1;
    }
    bool ok = false;
    const HSharedPtr old = m_zqServerSettings.getHIntentValue(ServerSettingsMembers::kInstallState, ok);
    if (!ok || !old)
        ORV_LOG_INFO(QStringLiteral("InstallState is NUll\n"));
    const QString messageId = m_settings.getStringValue(SettingsMembers::kMessageId, ok);
    if (!ok)
        return 1;
    const HIntentList additional = m_settings.getHIntentListValue(SettingsMembers::kAdditionalMessageIds, ok);
    const QString viaMode = m_settings.getStringValue(SettingsMembers::kInstallOrStageOccurredViaMode, ok);
    const QString state = m_settings.getStringValue(SettingsMembers::kRequestStatus, ok);

    const HSharedPtr record(new CHIntent(ServerSettingsMembers::kInstallState));
    record->setString(ServerSettingsMembers::kState, state);
    record->setString(ServerSettingsMembers::kMessageId, messageId);
    // The two optional members are sent only when the cached record already has them.
    if (old && old->hasMember(ServerSettingsMembers::kAdditionalMessageIds))
        record->setHIntentList(ServerSettingsMembers::kAdditionalMessageIds, additional, false);
    if (old && old->hasMember(ServerSettingsMembers::kInstallOrStageOccurredViaMode))
        record->setString(ServerSettingsMembers::kInstallOrStageOccurredViaMode, viaMode);
    record->setString(ServerSettingsMembers::kInstalledStateTimestamp, getVmoDateTime());
    if (!replaceWholePage)
        return setHIntent(kNsZqServerSettings, ServerSettingsMembers::kInstallState, record);

    const QString uri =
        QStringLiteral("/redfish/v1/systems/1/zqserversettings/%1/").arg(kNsFirmwareDriverBaselineSettings);
    HSharedPtr page;
    // The put replaces the page, so it starts from what the controller holds now and the other
    // members go back as they were read.
    const int read = m_adapter->getResource(uri, page);
    // A read that reports success but yields no page becomes 1, so that the caller does not take
    // it for a completed update.
    if (read != 0 || !page)
        return read != 0 ? read : 1;
    page->removeMember(ServerSettingsMembers::kInstallState);
    page->setHIntent(ServerSettingsMembers::kInstallState, record, false);
    return m_adapter->putResource(*page, uri);
}

// A nonzero result does not always mean a failure: the sync also returns
// kStateChangedInServerSettings when it found a mismatch.
int CKOXInterface::addAdditionalMessage(const QString& messageId, const QString& arguments, bool splitArguments)
{
    const Guard guard(m_mutex);
    HIntentList list;
    const HSharedPtr message(new CHIntent(SettingsMembers::kAdditionalMessageIds));
    message->setString(SettingsMembers::kMessageId, messageId);
    // With splitting, "a,b" becomes the two arguments a and b; without it, the text stays one
    // argument. Empty text leaves MessageArgs out altogether.
    if (!arguments.isEmpty())
        message->setStringList(SettingsMembers::kMessageArgs,
                               splitArguments ? arguments.split(QLatin1Char(',')) : QStringList{arguments});
    list.append(message);
    // Nine entries with an empty ID follow the real one, so the list written has ten.
    for (int i = 1; i < 10; ++i) {
        const HSharedPtr empty(new CHIntent(SettingsMembers::kAdditionalMessageIds));
        empty->setString(SettingsMembers::kMessageId, QString());
        list.append(empty);
    }
    // Must run before the list is set: it refreshes m_settings from the controller and removes the
    // old member, and afterwards it would take the new list away again.
    clearAdditionalMessageIDs(false);
    ORV_LOG_INFO(QStringLiteral("Additional Messsage id is = %1").arg(messageId));
    if (setHIntentList(kNsSettings, SettingsMembers::kAdditionalMessageIds, list) != 0) {
        ORV_LOG_INFO(QStringLiteral("Failed to set additional message\n"));
        return 1;
    }
    const int synced = syncStateWithTR(false, true);
    if (synced != 0)
        ORV_LOG_INFO(QStringLiteral("Failed to sync data from ORV namespace to TR namespace\n"));
    return synced;
}

// Writes a newly constructed page instead of the cached one. Once the adapter accepts it, the
// cached inventory is replaced by that page as well.
int CKOXInterface::putSystemInventory()
{
    const Guard guard(m_mutex);
    return replaceAndWrite(m_systemInventory, CZQToolsSystemInventoryNS(),
                           [this](const CHIntent& r) { return m_adapter->putSystemInventory(r); });
}
