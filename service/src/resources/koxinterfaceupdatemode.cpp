/*
 * Gathers what CUpdateModeDecision needs to choose the update mode and keeps the outcome in
 * m_updateMode. determineUpdateMode reads the page that the request comes from and then the task
 * queue through readTaskQueue, which also stores the entry count. The plain getters at the end
 * read nothing anew: they report the mode and count left by the last such run.
 */
#include "orv/controllerconstants.h"
#include "orv/log.h"
#include "orv/sametext.h"
#include "orv/settingvalueconstants.h"
#include "pages/serversettingsmembers.h"
#include "pages/settingsmembers.h"
#include "pages/taskqueuemembers.h"
#include "resources/koxinterface.h"
#include "resources/updatemodedecision.h"
#include "rest/koxadapter.h"

// Takes no lock; both callers hold m_mutex. With a count of zero or less the queue itself is not
// fetched, and result and states keep their initial values.
CKOXInterface::QueueRead CKOXInterface::readTaskQueue()
{
    QueueRead read;
    read.count = getInt(kNsUpdateTaskQueue, TaskQueueMembers::kMembersCount);
    m_taskQueueCount = int(read.count);
    if (read.count <= 0)
        return read;
    HSharedPtr queue;
    // The count comes from the queue page and the states from this separate read, so the two need
    // not agree in number.
    read.result = m_adapter->getResource(kTaskQueueExpandUri, queue);
    if (read.result != 0 || !queue)
        return read;
    bool ok = false;
    for (const HSharedPtr& entry : queue->getHIntentListValue(kJsonMembers, ok)) {
        bool stateOk = false;
        // A null entry adds an empty state instead of being skipped, so each listed member has its
        // place in states.
        read.states.append(entry ? entry->getStringValue(TaskQueueMembers::kState, stateOk) : QString());
    }
    return read;
}

// Renews the stored entry count as a side effect but leaves m_updateMode alone.
int CKOXInterface::determineVmoTaskQueueState()
{
    const Guard guard(m_mutex);
    const QueueRead read = readTaskQueue();
    return CUpdateModeDecision::queueState(read.count, read.result, read.states);
}

int CKOXInterface::determineUpdateMode()
{
    const Guard guard(m_mutex);
    CUpdateModeDecision::Values values;
    values.redfish = m_adapter->isRedfish();
    // Without Redfish the decision rests on the default values; no page or queue is read and the
    // stored entry count stays as it was.
    if (!values.redfish) {
        m_updateMode = CUpdateModeDecision::decide(values);
        return m_updateMode;
    }
    ORV_LOG_INFO(QStringLiteral("This system generation is Vor10 or Higher."));

    // Read at most once between invalidations; no page is a normal state.
    ensureLoaded(kNsZqServerSettings);
    bool ok = false;
    const HSharedPtr installState = m_zqServerSettings.getHIntentValue(ServerSettingsMembers::kInstallState, ok);
    bool stateOk = false;
    values.installState =
        ok && installState ? installState->getStringValue(ServerSettingsMembers::kState, stateOk) : QString();
    values.source =
        CUpdateModeDecision::requestSource(m_zqServerSettingsPresent, ok && installState, values.installState);
    // The flag and the baseline must come from the same page, the one that holds the request, or
    // two requests would be mixed.
    const bool product = values.source == CUpdateModeDecision::Source::ServerSettings;
    const QString page = product ? kNsZqServerSettings : kNsSettings;
    values.queuedUpdatesEnabled = getBool(page, SettingsMembers::kEnableVmoQueuedUpdates);
    const QString baseline =
        getString(page, product ? ServerSettingsMembers::kBaselineUri : SettingsMembers::kUriBaseline);
    // Serves the log line below and is not passed to the decision.
    const bool baselineEmpty = baseline.isEmpty() || sameText(baseline, kUriBaselineNone);

    const QueueRead read = readTaskQueue();
    values.taskCount = read.count;
    values.queueReadResult = read.result;
    values.entryStates = read.states;
    const int queue = CUpdateModeDecision::queueState(read.count, read.result, read.states);
    // An unreadable queue becomes the mode itself, and decide is not asked.
    if (queue == CUpdateModeDecision::kQueueUnreadable) {
        m_updateMode = queue;
        return m_updateMode;
    }
    // Only a finished queue looks at the message of the request's page.
    if (queue == CUpdateModeDecision::kQueuedUpdateCompleted && !product)
        values.settingsMessageId = getString(kNsSettings, SettingsMembers::kMessageId);

    ORV_LOG_INFO(QStringLiteral("Vmo Task Queue contains %1 number of entries.").arg(read.count));
    ORV_LOG_INFO(QStringLiteral("Vmo queued update flag is : %1.").arg(values.queuedUpdatesEnabled ? 1 : 0));
    ORV_LOG_INFO(QStringLiteral("Baseline URI empty is : %1.")
                     .arg(baselineEmpty ? QStringLiteral("true") : QStringLiteral("false")));
    m_updateMode = CUpdateModeDecision::decide(values);
    return m_updateMode;
}

int CKOXInterface::getUpdateMode()
{
    const Guard guard(m_mutex);
    return m_updateMode;
}

bool CKOXInterface::isVmoQueuedUpdateMode()
{
    const Guard guard(m_mutex);
    return CUpdateModeDecision::isQueuedUpdateMode(m_updateMode);
}

bool CKOXInterface::hasVmoTaskQueueEntries()
{
    const Guard guard(m_mutex);
    return m_taskQueueCount > 0;
}
