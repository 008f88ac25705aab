/*
 * Answers questions about a task item without changing it: which command it names, whether its
 * schedule lets it run now, who may update it, and how its result reads. Small helpers read the
 * members and turn a missing record or member into an empty value, so the public checks work on
 * plain texts and lists. The one outside source is the controller's clock, which scheduleWindow
 * asks for when an item has a time bound.
 */
#include "deploy/taskitemchecks.h"

#include "deploy/taskitemmembers.h"
#include "deploy/vmoupdatetask.h"
#include "orv/log.h"
#include "orv/resultmessageconstants.h"
#include "orv/taskstateconstants.h"
#include "resources/isodatetime.h"
#include "resources/koxinterface.h"

#include <QStringList>

namespace M = TaskItemMembers;

namespace {

// The position is the command's number: taskCommandFromString returns the index and
// taskCommandToString uses it to look up the name. The order must match the command constants.
const char* const kCommands[] = {"ApplyUpdate", "ResetServer", "ResetBmc", "HardPowerCycle", "Wait"};
const char* const kUnknownCommandText = "unknown";

QStringList updatableBy(const HSharedPtr& record)
{
    bool ok = false;
    return record ? record->getStringListValue(M::kUpdatableBy, ok) : QStringList();
}

// True for a list of exactly one name, so a record naming both Bmc and Uefi belongs to neither
// check.
bool onlyOwner(const HSharedPtr& record, const char* owner)
{
    const QStringList owners = updatableBy(record);
    return owners.size() == 1 && owners.first().compare(QLatin1String(owner), Qt::CaseInsensitive) == 0;
}

QString text(const HSharedPtr& record, const QString& member)
{
    bool ok = false;
    return record ? record->getStringValue(member, ok) : QString();
}

QString messageIdOf(const HSharedPtr& item)
{
    bool ok = false;
    const HSharedPtr result = item ? item->getHIntentValue(M::kResult, ok) : HSharedPtr();
    return result ? result->getStringValue(M::kJsonMessageId, ok) : QString();
}

// a before b, each without an offset taken at the other's.
bool earlier(const CIsoDateTime& a, const CIsoDateTime& b)
{
    // If a says 10:00 without an offset and b says 10:00+02:00, both are taken at +02:00 and are
    // equal, so neither is earlier.
    return a.msSinceEpoch(b.offsetSeconds()) < b.msSinceEpoch(a.offsetSeconds());
}

}  // namespace

namespace TaskItemChecks {

// Case does not matter but the whole text must match: "wait" is found, while "Wait " with a blank
// is unknown.
int taskCommandFromString(const QString& text)
{
    for (int i = 0; i < int(sizeof kCommands / sizeof *kCommands); ++i)
        if (text.compare(QLatin1String(kCommands[i]), Qt::CaseInsensitive) == 0)
            return i;
    return kUnknownCommand;
}

QString taskCommandToString(int command)
{
    if (command >= kApplyUpdate && command <= kWait)
        return QLatin1String(kCommands[command]);
    return command == kUnknownCommand ? QLatin1String(kUnknownCommandText) : QString();
}

// Both bounds belong to the window. With a start of 10:00 and an expiry of 12:00, 09:59 is not
// reached, 10:00 and 12:00 are open, and 12:01 is expired.
int scheduleWindow(const HSharedPtr& item, CKOXInterface* koxInterface)
{
    const QString startText = text(item, M::kStartAfter);
    const QString expireText = text(item, M::kExpire);
    // No bound: open whatever the time, and the controller is not asked.
    if (startText.isEmpty() && expireText.isEmpty())
        return kWindowOpen;
    const CIsoDateTime now = CIsoDateTime::parse(koxInterface->getVmoDateTime());
    const CIsoDateTime start = CIsoDateTime::parse(startText);
    const CIsoDateTime expire = CIsoDateTime::parse(expireText);
    if (!now.isValid()) {
        ORV_LOG_ERROR(QStringLiteral("The controller's time cannot be read: the schedule of the item counts as not "
                                     "reached"));
        return kWindowNotReached;
    }
    // Tested before the unreadable bounds, so an item whose expiry has passed expires even if its
    // start time cannot be read.
    if (expire.isValid() && earlier(expire, now))
        return kWindowExpired;
    // A bound that is given but unreadable holds the item back; treating it as absent would run
    // the item outside its schedule.
    if ((!expireText.isEmpty() && !expire.isValid()) || (!startText.isEmpty() && !start.isValid())) {
        ORV_LOG_ERROR(QStringLiteral("The schedule of the item (StartAfter [%1], Expire [%2]) cannot be read: it "
                                     "counts as not reached")
                          .arg(startText, expireText));
        return kWindowNotReached;
    }
    if (start.isValid() && earlier(now, start))
        return kWindowNotReached;
    return kWindowOpen;
}

bool isUpdatableByAgent(const HSharedPtr& record)
{
    return CVMOUpdateTask::namesAgent(updatableBy(record));
}

bool isUpdatableByUefi(const HSharedPtr& record)
{
    return onlyOwner(record, "Uefi");
}

bool isUpdatableByBmc(const HSharedPtr& record)
{
    return onlyOwner(record, "Bmc");
}

// An item that is null or has no result yet is not failed. A result fails unless its message id
// contains one of the listed ids, so a result without a message id counts as failed.
bool isTaskItemFailed(const HSharedPtr& item)
{
    if (!item)
        return false;
    ORV_LOG_INFO(QStringLiteral("Task Queue Item Contents : [%1]").arg(CVMOUpdateTask::loggableText(*item)));
    bool ok = false;
    if (!item->getHIntentValue(M::kResult, ok))
        return false;
    const QString messageId = messageIdOf(item);
    for (const QString& passed :
         {kMsgIdSuccess, kMsgIdSuccessFeedback, kMsgIdSystemResetRequired, kMsgIdDeviceResetRequired,
          kMsgIdAlreadyUpToDate, kMsgIdResetRequired, kMsgIdFwFlashTpmOverrideEnabled})
        if (messageId.contains(passed, Qt::CaseInsensitive))
            return false;
    return true;
}

bool isSystemResetRequired(const HSharedPtr& item)
{
    if (!item)
        return false;
    ORV_LOG_INFO(QStringLiteral("Task Queue Item Contents : [%1]").arg(CVMOUpdateTask::loggableText(*item)));
    return messageIdOf(item).contains(kMsgIdSystemResetRequired, Qt::CaseInsensitive);
}

// Leading blanks and case are ignored, and text after the mark is allowed. A null item or an
// absent log reads as empty text.
bool isStartMarked(const HSharedPtr& item)
{
    return text(item, M::kResultLog).trimmed().startsWith(TaskItemStates::kStartMark, Qt::CaseInsensitive);
}

}  // namespace TaskItemChecks
