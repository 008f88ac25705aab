/*
 * Publishes a command's outcome on the Settings page through m_koxInterface and then passes it on
 * with syncStateWithTR. setStateAndMessage is the full path: it clears the old additional
 * messages, writes message ID and state, adds a failed-dependency entry where the state calls for
 * it, and syncs last so that the copy sees the finished page. setAdditionalMessage replaces only
 * the additional list and syncs, while updateGranularStatus changes that list without a sync.
 * Lists written whole come from buildAdditionalMessageIds, which also reads a controller error ID
 * from the global state.
 */
#include "commands/commandexecutor.h"

#include "orv/besteffort.h"
#include "orv/controllerconstants.h"
#include "orv/globallogging.h"
#include "orv/globalprocess.h"
#include "orv/log.h"
#include "orv/messagecodes.h"
#include "orv/messageid.h"
#include "orv/processstate.h"
#include "orv/sametext.h"
#include "orv/taskstateconstants.h"
#include "pages/settingsmembers.h"
#include "pages/systeminventorymembers.h"
#include "resources/koxinterface.h"

#include <stdexcept>

namespace {

HSharedPtr messageEntry(const QString& messageId, const QStringList& arguments)
{
    HSharedPtr entry(new CHIntent(SettingsMembers::kAdditionalMessageIds));
    entry->setString(SettingsMembers::kMessageId, messageId);
    if (!arguments.isEmpty())
        entry->setStringList(SettingsMembers::kMessageArgs, arguments);
    return entry;
}

// skipActivated matters for the activated state alone: an install-failed state gives true with
// either flag value, activated only when the flag is false.
bool needsDependencyCheck(const QString& state, bool skipActivated)
{
    if (QStringList{kRequestStateInstallFailed, kRequestStateInstalledPendingReboot, kRequestStateActivateFailed}
            .contains(state, Qt::CaseInsensitive))
        return true;
    return !skipActivated && sameText(state, kRequestStateActivated);
}

}  // namespace

// Order decides who gets a slot: the controller's error ID, then the engine's, then the codes,
// with blank entries filling up to kAdditionalMessageSlots. Codes that find no slot left are
// dropped without a log line.
HIntentList CCommandExecutor::buildAdditionalMessageIds(const QList<int>& codes,
                                                        const QList<QStringList>& argumentLists,
                                                        const QString& engineMessageId)
{
    HIntentList entries;
    const QString controllerId = orvState().g_vmoErrorMessageId;
    if (!controllerId.isEmpty())
        entries.append(messageEntry(controllerId, QStringList()));
    if (!engineMessageId.isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("DQMadditionalMessageID = %1").arg(engineMessageId));
        entries.append(messageEntry(engineMessageId, QStringList()));
    }
    // i counts codes while the loop ends on the number of entries, so leading IDs shift the slots
    // but not the pairing: with a controller ID and no engine ID, codes.at(0) still gets
    // argumentLists.at(0) but lands in the second entry.
    for (int i = 0; entries.size() < kAdditionalMessageSlots; ++i) {
        if (i >= codes.size()) {
            entries.append(messageEntry(QString(), QStringList()));
            continue;
        }
        QString identifier;
        CGlobal::composeMessageId(codes.at(i), identifier);
        ORV_LOG_INFO(QStringLiteral("additionalMessageID = %1").arg(identifier));
        entries.append(messageEntry(identifier, i < argumentLists.size() ? argumentLists.at(i) : QStringList()));
    }
    return entries;
}

// True means that the flag is set, even when no component name could be read, so components may
// stay empty.
bool CCommandExecutor::failedDependencies(QStringList& components)
{
    // A page without the flag (or with one of another type) reports no
    // failed dependencies: the state is already written, and the additional
    // messages and the management product's copy must still follow.
    bool failed = false;
    if (!m_koxInterface->hasField(kNsSystemInventory, SystemInventoryMembers::kHasFailedDependencies)) {
        ORV_LOG_WARN(QStringLiteral("%1 is missing from the %2 name space; no failed dependencies are assumed")
                         .arg(SystemInventoryMembers::kHasFailedDependencies, kNsSystemInventory));
        return false;
    }
    try {
        failed = m_koxInterface->getBool(kNsSystemInventory, SystemInventoryMembers::kHasFailedDependencies);
    } catch (const std::runtime_error& e) {
        ORV_LOG_WARN(QStringLiteral("%1; no failed dependencies are assumed").arg(QString::fromUtf8(e.what())));
        return false;
    }
    if (!failed)
        return false;
    bool ok = false;
    for (const HSharedPtr& record :
         m_koxInterface->getHIntentList(kNsSystemInventory, SystemInventoryMembers::kFailedDependencyComponents)) {
        const QString name =
            record ? record->getStringValue(SystemInventoryMembers::kComponentFileName, ok) : QString();
        if (record && ok)
            components.append(name);
    }
    return true;
}

// The lists come by value, so the dependency entry added below never reaches the caller's copies.
// The result is not simply code: an empty message ID returns code with only the old messages
// cleared, while after a successful write the sync decides, so a failure code that was published
// and synced returns 0.
int CCommandExecutor::setStateAndMessage(QString state, int code, QList<int> additionalCodes,
                                         bool skipActivatedDependencyCheck, QList<QStringList> additionalArguments,
                                         QString engineMessageId)
{
    const QString messageId = messageIdForCode(code);
    ORV_LOG_INFO(QStringLiteral("retCode=%1").arg(code));
    ORV_LOG_INFO(QStringLiteral("messageID=%1").arg(messageId));
    ORV_LOG_INFO(QStringLiteral("AdditionalMessageID count=%1").arg(additionalCodes.size()));
    m_koxInterface->clearAdditionalMessageIDs(true);
    if (messageId.isEmpty())
        return code;
    // The || stops at the first failure: a refused message ID leaves the request status unwritten,
    // but a refused status leaves the new ID on the page.
    if (m_koxInterface->setString(kNsSettings, SettingsMembers::kMessageId, messageId) != 0 ||
        m_koxInterface->setString(kNsSettings, SettingsMembers::kRequestStatus, state) != 0) {
        ORV_LOG_INFO(QStringLiteral("Failed to set state & message\n"));
        printAndLog(QStringLiteral("The management controller refused the request state %1 with MessageID %2 on the "
                                   "agent's Settings page; the command failed. Check the controller and run it again")
                        .arg(state, messageId),
                    true, true, 1, 0);
        // The outcome never reached the controller: no success.
        return code == MessageCode::kSuccess ? kStateNotPublished : code;
    }
    ORV_LOG_DEST(LogLevel::Info, QStringLiteral("State successfully set to %1").arg(state), LogDestination::Service);
    ORV_LOG_DEST(LogLevel::Info, QStringLiteral("MessageID successfully set to %1").arg(messageId),
                 LogDestination::Service);

    QStringList components;
    if (needsDependencyCheck(state, skipActivatedDependencyCheck) && failedDependencies(components)) {
        // The new list must pair with the new code, also when the caller
        // passed fewer lists than codes (or none).
        while (additionalArguments.size() < additionalCodes.size())
            additionalArguments.append(QStringList());
        // Appended last, this code is also the first to lose its place when the slots run out.
        additionalCodes.append(MessageCode::kFailedDependencyComponent);
        // The names travel as one argument: a.exe and b.exe become the single text "a.exe,b.exe".
        additionalArguments.append(components.isEmpty() ? QStringList() : QStringList{components.join(',')});
    }

    // A controller error ID alone does not cause a write here. A failed write is only logged, and
    // the sync still follows.
    if (!additionalCodes.isEmpty() || !engineMessageId.isEmpty()) {
        const int written = m_koxInterface->setHIntentList(
            kNsSettings, SettingsMembers::kAdditionalMessageIds,
            buildAdditionalMessageIds(additionalCodes, additionalArguments, engineMessageId));
        ORV_LOG_INFO(QStringLiteral("RetCode for messageArgs for additional message id is %1")
                         .arg(written == 0 ? QString() : messageIdForCode(written)));
    }

    // Other states give 0 and leave the mode member alone. Service mode adds one to the code, so
    // both on-demand codes need their service-mode counterpart as the next number.
    const int viaModeCode = state == kRequestStateStaging ? MessageCode::kStagedInOnDemandMode
                            : state == kRequestStateInstalling || state == kRequestStateActivated
                                ? MessageCode::kDeployedInOnDemandMode
                                : 0;
    if (viaModeCode != 0)
        bestEffort(m_koxInterface->setString(kNsSettings, SettingsMembers::kInstallOrStageOccurredViaMode,
                                             messageIdForCode(viaModeCode + (m_serviceMode ? 1 : 0))));
    return syncWithManagementProduct();
}

// Returns 1 for an empty list or a refused write, otherwise the sync result; message ID and
// request status are not touched.
int CCommandExecutor::setAdditionalMessage(QList<int> codes)
{
    if (codes.isEmpty())
        return 1;
    if (m_koxInterface->setHIntentList(kNsSettings, SettingsMembers::kAdditionalMessageIds,
                                       buildAdditionalMessageIds(codes, QList<QStringList>(), QString())) != 0) {
        ORV_LOG_INFO(QStringLiteral("Failed to set additional message\n"));
        return 1;
    }
    return syncWithManagementProduct();
}

int CCommandExecutor::syncWithManagementProduct()
{
    const int result = m_koxInterface->syncStateWithTR(false, false);
    if (result == 0)
        return 0;
    // This result is also shown through printAndLog, while other failures only reach the log; both
    // go back to the caller unchanged.
    if (result == MessageCode::kStateChangedInServerSettings) {
        printAndLog(QStringLiteral("Operation request was changed unexpectedly while processing previous request"),
                    true, true, 1, 0);
        return result;
    }
    ORV_LOG_ERROR(QStringLiteral("Failed to sync data from ORV namespace to TR namespace\n"));
    return result;
}

void CCommandExecutor::updateGranularStatus(int code, const QString& argumentText, bool splitArguments)
{
    ORV_LOG_INFO(QStringLiteral("Clearing previous Additional Message ID's from ORV Settings \n"));
    // Cleared first so that the new step does not join the messages of earlier ones.
    m_koxInterface->clearAdditionalMessageIDs(false);
    QString identifier;
    CGlobal::composeMessageId(code, identifier);
    const int added = m_koxInterface->addAdditionalMessage(identifier, argumentText, splitArguments);
    ORV_LOG_DEST(LogLevel::Info, QStringLiteral("Granular status update  is : %1").arg(identifier),
                 LogDestination::Service);
    if (!argumentText.isEmpty())
        ORV_LOG_DEST(LogLevel::Info, QStringLiteral("Granular status Args are : %1").arg(argumentText),
                     LogDestination::Service);
    if (added != 0)
        ORV_LOG_INFO(QStringLiteral("Unable to set granular message \n"));
}

// Gives code back while the engine service is not running. When it runs, code is replaced by
// kDqmRunningInstanceFound, or by 1 if that message could not be stored and synced.
int CCommandExecutor::refusedUnlessEngineRuns(int code)
{
    if (!CGlobal::isUpdateEngineServiceRunning())
        return code;
    return setAdditionalMessage({MessageCode::kDqmRunningInstanceFound}) == 0 ? MessageCode::kDqmRunningInstanceFound
                                                                              : 1;
}
