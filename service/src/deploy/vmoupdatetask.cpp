/*
 * Turns the controller's task items and components into flat records with fixed member names and
 * number codes, and passes downloads and changes on to the adapter. parseTaskItem fetches an item,
 * copies it with copyTaskItem and, while the agent still has to carry it out, fetches its
 * component through parseComponent and attaches that record to the item. Most text members are
 * copied only when the source has a non-empty text, so readers must expect missing ones.
 * loggableText works on a copy, so masking leaves the real record usable.
 */
#include "deploy/vmoupdatetask.h"

#include "deploy/taskitemmembers.h"
#include "orv/clock.h"
#include "orv/globalstaging.h"
#include "orv/log.h"
#include "orv/processstate.h"
#include "resources/vmoinstallsetcomponent.h"
#include "rest/koxadapter.h"

#include <QMetaType>

namespace M = TaskItemMembers;

namespace {

// The order is tied to the enum: a state's number is its index plus one, so "Complete" at index 2
// is 3. Both conversions below rely on this, and reordering one side alone would mix up the
// states.
const char* const kTaskStates[] = {"Pending", "InProgress", "Complete", "Expired", "Exception"};

// A text member is copied only when the key is there, reads as text and is
// not empty.
bool textOf(const CHIntent& json, const QString& key, QString& text)
{
    bool ok = false;
    if (!json.hasMember(key))
        return false;
    // text is overwritten even when the answer is false, so callers use it only after true.
    text = json.getStringValue(key, ok);
    return ok && !text.isEmpty();
}

void copyText(const CHIntent& json, const QString& key, CHIntent& target, const QString& member,
              const QString& prefix = QString())
{
    QString text;
    if (textOf(json, key, text))
        target.setString(member, prefix + text);
}

// A single text counts as a list of one; the list when it is not empty.
QStringList textList(const CHIntent& json, const QString& key)
{
    if (!json.hasMember(key))
        return QStringList();
    // The conversion changes its record, so it runs on a copy holding just this member. A lone
    // "RuntimeAgent" comes back as a list with that one entry.
    CHIntent copy;
    copy.setValue(key, json.value(key));
    copy.convertMemberToList(key);
    bool ok = false;
    return copy.getStringListValue(key, ok);
}

// Credentials in every URI of the record masked, and the configuration out.
void makeLoggable(CHIntent& record)
{
    // Both member names are removed because this runs on the controller's raw JSON as well as on
    // the copied records.
    record.removeMember(M::kConfiguration);
    record.removeMember(M::kJsonConfiguration);
    for (const QString& name : record.memberNames()) {
        bool ok = false;
        if (record.memberType(name) == QMetaType::QString) {
            QString text = record.getStringValue(name, ok);
            CGlobal::maskUriCredentials(text);
            record.setString(name, text);
            continue;
        }
        const HSharedPtr child = record.getHIntentValue(name, ok);
        if (ok && child) {
            // The child is reached through a shared pointer, so it is cloned before masking;
            // changing it in place could alter a record that is still in use.
            const HSharedPtr copy(child->clone());
            makeLoggable(*copy);
            record.setHIntent(name, copy, false);
        }
    }
}

}  // namespace

// The adapter is not deleted by this object and has to outlive it.
CVMOUpdateTask::CVMOUpdateTask(CKOXAdapter* adapter) : m_adapter(adapter), m_ownsAdapter(false) {}

CVMOUpdateTask::~CVMOUpdateTask()
{
    if (m_ownsAdapter)
        delete m_adapter;
}

bool CVMOUpdateTask::namesAgent(const QStringList& updatableBy)
{
    for (const QString& name : updatableBy)
        if (name.compare(QLatin1String("RuntimeAgent"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("DQM/ORV"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool CVMOUpdateTask::needsComponent(const CHIntent& item)
{
    bool ok = false;
    const int state = item.getInteger(M::kState, ok);
    // Works on the copied record, where the state is a number, so copyTaskItem must have run
    // first. ok is tested before the list read overwrites it, which makes the order of the
    // conditions matter.
    return ok && (state == kPending || state == kInProgress) &&
           namesAgent(item.getStringListValue(M::kUpdatableBy, ok));
}

void CVMOUpdateTask::copyTaskItem(const CHIntent& json, CHIntent& item)
{
    bool ok = false;
    // The same id is stored twice: here with a "T" in front, and further down unchanged as the
    // uri.
    copyText(json, M::kJsonOdataId, item, M::kId, QStringLiteral("T"));
    copyText(json, M::kJsonName, item, M::kName);
    copyText(json, M::kJsonFilename, item, M::kItemFilename);
    const qlonglong minutes = json.getLongLongValue(M::kJsonExecutionTimeoutMinutes, ok);
    // Written in each case, with 0 for a missing, unreadable or negative value; the walk replaces
    // 0 by its default limit.
    item.setLongLong(M::kExecutionTimeoutMinutes, ok && minutes > 0 ? minutes : 0);
    QString text;
    if (textOf(json, M::kJsonState, text))
        item.setLongLong(M::kState, taskStateFromString(text));
    const QStringList agents = textList(json, M::kJsonUpdatableBy);
    if (!agents.isEmpty())
        item.setStringList(M::kUpdatableBy, agents);
    copyText(json, M::kJsonCommand, item, M::kCommand);
    copyText(json, M::kJsonOdataId, item, M::kUri);
    copyText(json, M::kJsonCreated, item, M::kDate);
    copyText(json, M::kJsonModified, item, M::kModified);
    copyText(json, M::kStartAfter, item, M::kScheduleDateTime);
    copyText(json, M::kJsonResultLog, item, M::kResultLog);
    const HSharedPtr result = json.getHIntentValue(M::kJsonResult, ok);
    if (ok && result)
        item.setHIntent(M::kResult, result, false);
    copyText(json, M::kCurrentTime, item, M::kCurrentTime);
    copyText(json, M::kStartAfter, item, M::kStartAfter);
    copyText(json, M::kExpire, item, M::kExpire);
    // Unlike the members copied by copyText, this one is written whenever the key is there, even
    // if the text is empty.
    if (json.hasMember(M::kJsonWaitTimeSeconds))
        item.setString(M::kWaitTimeSeconds, json.getStringValue(M::kJsonWaitTimeSeconds, ok));
}

void CVMOUpdateTask::copyComponent(const CHIntent& json, CHIntent& component)
{
    bool ok = false;
    copyText(json, M::kJsonOdataId, component, M::kId, QStringLiteral("C"));
    copyText(json, M::kJsonName, component, M::kName);
    copyText(json, M::kJsonFilename, component, M::kFilename);
    copyText(json, M::kJsonVersion, component, M::kVersion);
    const bool locked = json.getBoolValue(M::kJsonLocked, ok);
    // Set only when the value reads as a boolean, so an absent member stays distinct from false.
    if (ok)
        component.setBool(M::kLocked, locked);
    copyText(json, M::kJsonComponentType, component, M::kComponentType);
    copyText(json, M::kJsonComponentUri, component, M::kComponentUri);
    QString text;
    if (textOf(json, M::kJsonActivates, text))
        component.setLongLong(M::kActivates, activatesFromString(text));
    const QStringList agents = CVMOInstallSetComponent::agentNames(textList(json, M::kJsonUpdatableBy));
    if (!agents.isEmpty())
        component.setStringList(M::kUpdatableBy, agents);
    if (textOf(json, M::kJsonCriticality, text))
        component.setLongLong(M::kCriticality, criticalityFromString(text));
    const qlonglong size = json.getLongLongValue(M::kJsonSizeBytes, ok);
    if (ok)
        component.setLongLong(M::kSizeBytes, size);
    copyText(json, M::kJsonDeviceClass, component, M::kDeviceGuid);
    const QStringList targets = textList(json, M::kJsonTargets);
    if (!targets.isEmpty())
        component.setStringList(M::kTargetGuids, targets);
    // Written empty first, so the member exists even when the JSON has no parameters.
    component.setString(M::kExecutionParameters, QString());
    copyText(json, M::kJsonExecutionParameters, component, M::kExecutionParameters);
    copyText(json, M::kJsonConfiguration, component, M::kConfiguration);
}

QString CVMOUpdateTask::loggableText(const CHIntent& record)
{
    CHIntent copy(record);
    makeLoggable(copy);
    return copy.toJson();
}

int CVMOUpdateTask::parseTaskItem(const QString& uri, HSharedPtr& item)
{
    item = HSharedPtr(new CHIntent);
    if (uri.isEmpty())
        return 1;
    HSharedPtr json;
    const int read = m_adapter->getResource(uri, json);
    // A read that reports success but delivers no record counts as failed, with 1.
    if (read != 0 || !json)
        return read != 0 ? read : 1;
    ORV_LOG_DEBUG(QStringLiteral("Content of : %1").arg(uri));
    ORV_LOG_DEBUG(loggableText(*json));
    copyTaskItem(*json, *item);
    QString componentUri;
    if (!textOf(*json, M::kJsonComponent, componentUri) || !needsComponent(*item))
        return 0;
    int result = 0;
    // Each failed attempt is followed by a 5 second sleep, the last one included, so five failures
    // take 25 seconds besides the reads. The third failure logs a total of 3 * 5000 / 1000 = 15
    // seconds.
    for (int attempt = 1; attempt <= kComponentAttempts; ++attempt) {
        const HSharedPtr component(new CHIntent);
        result = parseComponent(componentUri, component);
        if (result == 0) {
            item->setHIntent(M::kComponent, component, false);
            return 0;
        }
        // Asked before the sleep, so a stop does not wait out the delay. The failed read's code is
        // returned as usual, and the caller has to check for the stop itself, as walkItem does.
        if (orvState().stopEndsRetries())
            break;
        CClock::current()->sleepMs(kComponentRetryMs, CClock::Purpose::RestRetry);
        QString masked = componentUri;
        CGlobal::maskUriCredentials(masked);
        ORV_LOG_ERROR(QStringLiteral("Component URI [%1] is unavailable, retry count %2, total waited time=%3\n")
                          .arg(masked)
                          .arg(attempt)
                          .arg(attempt * kComponentRetryMs / 1000));
    }
    // The last attempt's code. The item keeps its own members but has no component.
    return result;
}

int CVMOUpdateTask::parseComponent(const QString& uri, const HSharedPtr& record)
{
    HSharedPtr json;
    const int read = m_adapter->getResource(uri, json);
    if (read != 0 || !json)
        return read != 0 ? read : 1;
    copyComponent(*json, *record);
    return 0;
}

int CVMOUpdateTask::downloadComponent(const QString& uri, const QString& path)
{
    if (uri.isEmpty() || path.isEmpty())
        return 1;
    return m_adapter->downloadComponent(uri, path);
}

int CVMOUpdateTask::updateTaskItem(const QString& uri, const HSharedPtr& body)
{
    return m_adapter->patchResource(*body, uri);
}

int CVMOUpdateTask::taskStateFromString(const QString& text)
{
    for (int i = 0; i < int(sizeof kTaskStates / sizeof *kTaskStates); ++i)
        if (text.compare(QLatin1String(kTaskStates[i]), Qt::CaseInsensitive) == 0)
            return i + 1;
    return kStateUnknown;
}

QString CVMOUpdateTask::taskStateToString(int state)
{
    // The range test guards the table index: 1 reads entry 0 and 5 reads entry 4, while 0 or 6
    // give "Unknown".
    if (state >= kPending && state <= kException)
        return QLatin1String(kTaskStates[state - 1]);
    return QStringLiteral("Unknown");
}

int CVMOUpdateTask::activatesFromString(const QString& text)
{
    // Delegated, like the three conversions below, so that task queue and install set components
    // share one numbering.
    return CVMOInstallSetComponent::activatesFromString(text);
}

QString CVMOUpdateTask::activatesToString(int value)
{
    return CVMOInstallSetComponent::activatesToString(value);
}

int CVMOUpdateTask::criticalityFromString(const QString& text)
{
    return CVMOInstallSetComponent::criticalityFromString(text);
}

QString CVMOUpdateTask::criticalityToString(int value)
{
    return CVMOInstallSetComponent::criticalityToString(value);
}
