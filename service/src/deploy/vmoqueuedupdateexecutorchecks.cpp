// The decisions that look at one task item, and the waits for what the
// controller and the server do: the looks at an item the controller carries
// out, whether the server has booted since the reboot it needed, and the
// server reset through the reboot executor.
#include "app/zqtoolsapplication.h"
#include "deploy/boottime.h"
#include "deploy/taskitemmembers.h"
#include "deploy/vmoqueuedupdateexecutor.h"
#include "deploy/vmoupdatetask.h"
#include "orv/besteffort.h"
#include "orv/controllerconstants.h"
#include "orv/globalsystem.h"
#include "orv/log.h"
#include "orv/messagecodes.h"
#include "orv/messageid.h"
#include "orv/resultmessageconstants.h"
#include "orv/sametext.h"
#include "orv/stopwatch.h"
#include "orv/taskstateconstants.h"
#include "resources/isodatetime.h"
#include "resources/koxinterface.h"
#include "resources/settingsmembers.h"
#include "resources/zqorvmembers.h"
#include "rest/restresult.h"

#include <cstring>

namespace M = TaskItemMembers;

namespace {

// A command's code is its position here: taskCommandFromString returns the index and
// taskCommandToString uses the code as one, so this order must stay in step with the constants
// kApplyUpdate to kWait. "ResetBmc", for example, reads as 2.
const char* const kCommands[] = {"ApplyUpdate", "ResetServer", "ResetBmc", "HardPowerCycle", "Wait"};
const char* const kUnknownCommandText = "unknown";
// The management product's older name, which a reset waits for too.
const QString kRequestorZynTeramis = QStringLiteral("ZYN Teramis");
// No item state reads as 6; the wait takes it as final all the same.
constexpr int kLastFinalState = 6;

// A null record gives an empty list, so onlyOwner answers false for it. The ok flag is not looked
// at.
QStringList updatableBy(const HSharedPtr& record)
{
    bool ok = false;
    return record ? record->getStringListValue(M::kUpdatableBy, ok) : QStringList();
}

// The owner must stand alone in the list, in whatever case: ["uefi"] belongs to Uefi, while
// ["Uefi", "Bmc"] belongs to neither of the two.
bool onlyOwner(const HSharedPtr& record, const char* owner)
{
    const QStringList owners = updatableBy(record);
    return owners.size() == 1 && owners.first().compare(QLatin1String(owner), Qt::CaseInsensitive) == 0;
}

// A null record reads as an empty text. The ok flag is dropped, so callers judge by the text
// alone.
QString text(const HSharedPtr& record, const QString& member)
{
    bool ok = false;
    return record ? record->getStringValue(member, ok) : QString();
}

// Empty when the item or its Result is null. The two callers then differ: isTaskItemFailed, once
// it has found a Result, takes an empty ID as a failure, while isSystemResetRequired takes it as
// no reset.
QString messageIdOf(const HSharedPtr& item)
{
    bool ok = false;
    const HSharedPtr result = item ? item->getHIntentValue(M::kResult, ok) : HSharedPtr();
    return result ? result->getStringValue(M::kJsonMessageId, ok) : QString();
}

// a before b, each without an offset taken at the other's.
bool earlier(const CIsoDateTime& a, const CIsoDateTime& b)
{
    // With 10:00 carrying no offset and 09:30 at +02:00, the first is read as 10:00 at +02:00 and
    // is the later one. Only the sides that lack an offset are filled in, so two times with
    // offsets compare as they stand.
    return a.msSinceEpoch(b.offsetSeconds()) < b.msSinceEpoch(a.offsetSeconds());
}

}  // namespace

int CVMOQueuedUpdateExecutor::taskCommandFromString(const QString& text)
{
    for (int i = 0; i < int(sizeof kCommands / sizeof *kCommands); ++i)
        if (text.compare(QLatin1String(kCommands[i]), Qt::CaseInsensitive) == 0)
            return i;
    // An empty or unlisted text is not an error here; it reaches the default branch of the command
    // switches, which turns the item into an Exception.
    return kUnknownCommand;
}

QString CVMOQueuedUpdateExecutor::taskCommandToString(int command)
{
    // The range check guards the array index. A code outside the range gives "unknown" only if it
    // is kUnknownCommand, else a null string.
    if (command >= kApplyUpdate && command <= kWait)
        return QLatin1String(kCommands[command]);
    return command == kUnknownCommand ? QLatin1String(kUnknownCommandText) : QString();
}

// Both bounds belong to the window, as the comparisons are strict. With StartAfter 10:00 and
// Expire 12:00, 09:59 is not reached, 10:00 and 12:00 are open, and 12:01 is expired.
int CVMOQueuedUpdateExecutor::isWithinScheduleWindow(const HSharedPtr& item)
{
    const QString startText = text(item, M::kStartAfter);
    const QString expireText = text(item, M::kExpire);
    // No bound: open whatever the time, and the controller is not asked.
    if (startText.isEmpty() && expireText.isEmpty())
        return kWindowOpen;
    // The controller's clock decides, not the server's, so a server with a wrong time does not
    // shift the window.
    const CIsoDateTime now = CIsoDateTime::parse(m_interface->getVmoDateTime());
    const CIsoDateTime start = CIsoDateTime::parse(startText);
    const CIsoDateTime expire = CIsoDateTime::parse(expireText);
    // Without a current time neither bound can be judged. "Not reached" is the answer that can be
    // taken back: the item stays Pending for a later cycle, whereas Expired would be written to it
    // for good.
    if (!now.isValid()) {
        ORV_LOG_ERROR(QStringLiteral("The controller's time cannot be read: the schedule of the item counts as not "
                                     "reached"));
        return kWindowNotReached;
    }
    // Expiry comes before the check for unreadable bounds, so an Expire that is readable and past
    // ends the item even when its StartAfter cannot be parsed.
    if (expire.isValid() && earlier(expire, now))
        return kWindowExpired;
    // Only a bound that has a text can be unreadable; an empty one means no limit on that side.
    // Treating an unreadable bound as absent would start the item outside the window it asks for.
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

bool CVMOQueuedUpdateExecutor::isUpdatableByAgent(const HSharedPtr& record)
{
    return CVMOUpdateTask::namesAgent(updatableBy(record));
}

bool CVMOQueuedUpdateExecutor::isUpdatableByUefi(const HSharedPtr& record)
{
    return onlyOwner(record, "Uefi");
}

bool CVMOQueuedUpdateExecutor::isUpdatableByBmc(const HSharedPtr& record)
{
    return onlyOwner(record, "Bmc");
}

// An item that is null or has no Result has reported nothing and does not count as failed. With a
// Result, the item fails unless its message ID is one of those listed, so an ID that is new to
// this list is a failure until it is added.
bool CVMOQueuedUpdateExecutor::isTaskItemFailed(const HSharedPtr& item)
{
    if (!item)
        return false;
    ORV_LOG_INFO(QStringLiteral("Task Queue Item Contents : [%1]").arg(CVMOUpdateTask::loggableText(*item)));
    bool ok = false;
    if (!item->getHIntentValue(M::kResult, ok))
        return false;
    const QString messageId = messageIdOf(item);
    // Each ID is looked for as a part of the text, so a longer ID that contains one passes too.
    // The reset IDs are here because an update that still needs a reset has succeeded.
    for (const QString& passed :
         {kMsgIdSuccess, kMsgIdSuccessFeedback, kMsgIdSystemResetRequired, kMsgIdDeviceResetRequired,
          kMsgIdAlreadyUpToDate, kMsgIdResetRequired, kMsgIdFwFlashTpmOverrideEnabled})
        if (messageId.contains(passed, Qt::CaseInsensitive))
            return false;
    return true;
}

bool CVMOQueuedUpdateExecutor::isSystemResetRequired(const HSharedPtr& item)
{
    if (!item)
        return false;
    ORV_LOG_INFO(QStringLiteral("Task Queue Item Contents : [%1]").arg(CVMOUpdateTask::loggableText(*item)));
    // Only the system reset ID leads to a reboot of the server; isTaskItemFailed lets other reset
    // IDs pass without one being asked for here.
    return messageIdOf(item).contains(kMsgIdSystemResetRequired, Qt::CaseInsensitive);
}

// Without the start mark the item is not one the agent began: the body stays empty, so writeBody
// sends nothing and the item keeps its state. With the mark, the body becomes an Exception and the
// code tells the walk that no install outcome exists.
int CVMOQueuedUpdateExecutor::markInterruptedItemFailed(const HSharedPtr& item)
{
    m_taskBody = HSharedPtr(new CHIntent);
    if (!text(item, M::kResultLog).trimmed().startsWith(TaskItemStates::kStartMark, Qt::CaseInsensitive))
        return 1;
    setBody(TaskItemStates::kException, kMsgIdUpdateFailed);
    return MessageCode::kNoInstallOutcome;
}

// The current boot must be later than each reference at hand: the boot time stored on the
// controller when a reset was handled, and the latest completion of a component. With neither,
// nothing shows that a reboot took place. Doubt reads as "not performed".
bool CVMOQueuedUpdateExecutor::isRequestedRebootPerformed(const QDateTime& latestCompletion)
{
    QDateTime boot;
    const bool read = BootTime::current(boot);
    // What this run installed cannot have been booted into yet.
    if (m_rebootNeedThisRun) {
        ORV_LOG_INFO(QStringLiteral("The reboot that this run's updates need is not yet performed"));
        return false;
    }
    if (!read) {
        ORV_LOG_INFO(QStringLiteral("The server's boot time cannot be read: the requested reboot counts as not yet "
                                    "performed"));
        return false;
    }
    const QString asked = lastBootUptime();
    const bool askedBefore = BootTime::parse(asked).isValid();
    if (!askedBefore && !latestCompletion.isValid()) {
        ORV_LOG_INFO(QStringLiteral("Last compoent update time is not set, reboot is not yet performed"));
        return false;
    }
    // A boot that is not later than the stored one is the boot in which the reset was asked for.
    if (askedBefore && !BootTime::isLaterBoot(asked, boot))
        return false;
    // The boot must come at least one whole second after the completion. For a completion at
    // 10:00:00, a boot at 10:00:00 does not count and one at 10:00:01 does.
    if (latestCompletion.isValid() && latestCompletion.secsTo(boot) < 1)
        return false;
    ORV_LOG_INFO(QStringLiteral("Requested reboot is already performed"));
    ORV_LOG_INFO(QStringLiteral("Last Component Update Time : %1").arg(BootTime::text(latestCompletion)));
    ORV_LOG_INFO(QStringLiteral("Actual last boot time   : %1").arg(BootTime::text(boot)));
    return true;
}

// Despite the name, the field holds a point in time, the text of a boot time that
// writeLastBootUptime stored, and not a duration. It is a null string while the controller has no
// such field.
QString CVMOQueuedUpdateExecutor::lastBootUptime()
{
    return m_interface->hasField(kNsZqOrv, ZqOrvMembers::kLastBootUptime)
               ? m_interface->getString(kNsZqOrv, ZqOrvMembers::kLastBootUptime)
               : QString();
}

// A failure sticks and outweighs a reboot. If item 1 needs a system reset, item 2 fails and item 3
// needs a reset, m_rebootRequired goes true, false and stays false, since isSystemResetRequired is
// no longer asked once a failure is found.
void CVMOQueuedUpdateExecutor::takeFinalItem(const HSharedPtr& item)
{
    if (!m_failureFound)
        m_failureFound = isTaskItemFailed(item);
    if (m_failureFound) {
        m_rebootRequired = false;
    } else if (!m_rebootRequired && isSystemResetRequired(item)) {
        m_rebootRequired = true;
        // It finished while this run looked: the server has not booted since.
        m_rebootNeedThisRun = true;
    }
}

// Makes the first read itself, as waitForItem expects the caller to have looked once already.
int CVMOQueuedUpdateExecutor::waitForVmoCompletion(const QString& uri)
{
    HSharedPtr item;
    const int read = m_updateTask->parseTaskItem(uri, item);
    return waitForItem(uri, read, item);
}

// Takes over from a read the caller has made, then looks again after each sleep until the item is
// final, the limit passes or a stop comes. It returns 0 only for a final item, which takeFinalItem
// has then judged; a timeout and a stop both give 1, and m_waitStopped tells the stop apart.
int CVMOQueuedUpdateExecutor::waitForItem(const QString& uri, int read, HSharedPtr item)
{
    CStopwatch timer;
    timer.start();
    qint64 limit = kItemWaitLimitMs;
    int looks = 1;
    bool missingSeen = false;
    int lastState = 0;
    QString lastFilename;
    for (;;) {
        if (read == 0 && item) {
            bool ok = false;
            lastState = item->getInteger(M::kState, ok);
            lastFilename = text(item, M::kItemFilename);
            // The timer is not restarted, so this limit counts from the start of the wait. It also
            // lifts the shorter limit that a missing item had set, once the item can be read
            // again.
            limit = kItemWaitLimitMs;
        } else if (read == RestResult::kNotFound && !missingSeen) {
            // The grace period runs from the first 404. Without missingSeen each further 404 would
            // push the limit on and the wait would not end.
            limit = timer.elapsedMs() + kMissingItemLimitMs;
            missingSeen = true;
        }
        // The read must have succeeded as well, since lastState keeps the value of an earlier look
        // when a read fails.
        if (read == 0 && lastState >= CVMOUpdateTask::kComplete && lastState <= kLastFinalState) {
            say(QStringLiteral("Component [%1] deployment completed").arg(lastFilename), 1);
            takeFinalItem(item);
            return 0;
        }
        CZQTOOLSApplication::sleepUnlessStopped(int(kItemLookMs));
        // The sleep ends early on a stop, so this is tested before the controller is asked again.
        if (CZQTOOLSApplication::isStopRequested()) {
            ORV_LOG_INFO(QStringLiteral("The wait for the task %1 was stopped").arg(uri));
            m_waitStopped = true;
            return 1;
        }
        ++looks;
        // The minutes are worked out from the looks at 30 seconds each: look 20 reports 10 minutes
        // and look 40 reports 20. A change of kItemLookMs must be carried into this sum.
        if (looks % 20 == 0)
            say(QStringLiteral("Waited for the Vmo task queue for %1 minutes").arg(looks * 30 / 60));
        if (timer.elapsedMs() >= limit)
            break;
        // Cleared so that the item of the previous look cannot pass for the result of a read that
        // fails.
        item.clear();
        read = m_updateTask->parseTaskItem(uri, item);
    }
    // The last read decides the message: an item that is gone is reported differently from one
    // that is merely slow.
    if (read == RestResult::kNotFound)
        say(QStringLiteral("GET command for %1 failed with return code 404, Task queue URI might have deleted. Please "
                           "retry the operation to update other pending task queue items.")
                .arg(uri),
            1);
    else
        say(QStringLiteral("Component %1 not completed within one hour timeout period").arg(lastFilename), 1);
    return 1;
}

// Two answers come back: the return value says whether the boot time was read, and written is the
// code of the controller write. The write is tried even after a failed read, so a caller must
// check the one it depends on, or both.
bool CVMOQueuedUpdateExecutor::writeLastBootUptime(QDateTime& boot, int& written)
{
    const bool read = BootTime::current(boot);
    written = m_interface->setString(kNsZqOrv, ZqOrvMembers::kLastBootUptime, BootTime::text(boot));
    return read;
}

// The order matters because the server may go down during the reboot command: the code is
// published and the mark saved first, and the mark is taken back only when the command reports a
// failure.
void CVMOQueuedUpdateExecutor::askForReboot()
{
    if (CZQTOOLSApplication::isStopRequested()) {
        ORV_LOG_INFO(QStringLiteral("The service is stopping: the server is not reset now"));
        return;
    }
    setUpdateMode(MessageCode::kQueuedUpdateRebootRequired);
    // Marked before the command: a kill after it must not ask again in this
    // boot. A mark that cannot be kept asks nothing.
    const QString earlier = m_record.rebootAskedBoot;
    QDateTime boot;
    BootTime::current(boot);
    m_record.rebootAskedBoot = BootTime::text(boot);
    if (!saveRecord()) {
        m_record.rebootAskedBoot = earlier;
        say(QStringLiteral("Reset server request is not processed by ORV as the walk's record cannot be saved (%1)")
                .arg(QString::fromLocal8Bit(std::strerror(m_recordError))),
            1);
        // A full disk replaces the published reboot code. For other errors the code set above
        // stands, as the reboot is still needed.
        if (recordErrorCode() == MessageCode::kInsufficientDiskSpace)
            setUpdateMode(MessageCode::kInsufficientDiskSpace);
        return;
    }
    const int rebooted = m_rebootExecutor->execute();
    // On success the mark stays, and askedInThisBoot holds off further requests until a later boot
    // is seen.
    if (rebooted == MessageCode::kSuccess)
        return;
    // Not asked after all: the next cycle asks again.
    m_record.rebootAskedBoot = earlier;
    m_record.save();
    // The reboot executor published why it failed; the next cycle asks again.
    m_walkFailed = true;
    // The published ID is read back because only the refusal outside maintenance mode changes the
    // code of this run; after other failures it stays at "reboot required".
    const QString published = m_interface->getString(kNsSettings, SettingsMembers::kMessageId);
    if (published == messageIdForCode(MessageCode::kSystemNotInMaintenanceMode))
        m_updateModeCode = MessageCode::kSystemNotInMaintenanceMode;
}

// The member changes even if the publishing fails. Places that assign m_updateModeCode directly
// leave the published ID alone.
void CVMOQueuedUpdateExecutor::setUpdateMode(int code)
{
    m_updateModeCode = code;
    bestEffort(m_interface->setString(kNsSettings, SettingsMembers::kMessageId, messageIdForCode(code)));
}

bool CVMOQueuedUpdateExecutor::askedInThisBoot()
{
    if (m_record.rebootAskedBoot.isEmpty())
        return false;
    // A boot time that cannot be read leaves the request pending, which avoids a second reset in
    // the same boot.
    QDateTime boot;
    if (BootTime::current(boot) && BootTime::isLaterBoot(m_record.rebootAskedBoot, boot)) {
        // That request was honoured: it is history.
        m_record.rebootAskedBoot.clear();
        m_record.save();
        return false;
    }
    return true;
}

// Every path that returns leaves a code in m_resetOutcomeCode, so a second reset item in the same
// run gets the first one's outcome without a new request.
void CVMOQueuedUpdateExecutor::handleResetServerRequest()
{
    // One request per run, and none while the one of this boot is pending.
    if (m_resetRequested) {
        ORV_LOG_INFO(QStringLiteral("The reset server request of this run is handled already"));
        m_updateModeCode = m_resetOutcomeCode;
        return;
    }
    m_resetRequested = true;
    m_resetOutcomeCode = MessageCode::kQueuedUpdateRebootRequired;
    if (askedInThisBoot()) {
        say(QStringLiteral("A reboot was requested already in this boot of the server; ORV waits for it"));
        setUpdateMode(m_resetOutcomeCode);
        return;
    }
    QDateTime boot;
    int written = 0;
    // The boot time is stored before the check of whether a reboot is allowed, so a reboot that
    // someone does by hand later is also recognised as the one awaited.
    if (!writeLastBootUptime(boot, written)) {
        say(QStringLiteral("Reset server request is not processed by ORV as server uptime is empty or cannot be read"));
        // The reboot is still needed.
        m_updateModeCode = m_resetOutcomeCode;
        return;
    }
    if (written != 0) {
        // A later run would compare the boot with an older time and take a
        // reset that never came as done.
        say(QStringLiteral("Reset server request is not processed by ORV as the server's boot time cannot be written "
                           "to the controller (%1)")
                .arg(written),
            1);
        m_updateModeCode = m_resetOutcomeCode;
        return;
    }
    if (!m_rebootAllowed) {
        setUpdateMode(MessageCode::kQueuedUpdateRebootRequired);
        say(QStringLiteral("Reset server request is not processed by ORV"));
        say(QStringLiteral("Set the orv service mode to autodeployreboot using command orv -set mode=autodeployreboot "
                           "or issue orv -deployreboot ondemand command"));
        return;
    }
    const QString requestor = m_interface->getString(kNsZqOrv, ZqOrvMembers::kOperationRequestor);
    // For these three requestors the reset has to wait for the request state to agree; for others
    // it is asked for at once.
    if (!sameText(requestor, kRequestorZynTeramis) && !sameText(requestor, kRequestorTeramis) &&
        !sameText(requestor, kRequestorSondrel)) {
        say(QStringLiteral("Processing reset server request"));
        askForReboot();
        m_resetOutcomeCode = m_updateModeCode;
        return;
    }
    QString status = m_interface->getString(kNsSettings, SettingsMembers::kRequestStatus);
    if (!sameText(status, kRequestStateInstalledPendingReboot)) {
        say(QStringLiteral("Current state is %1, ORV will Wait for 30 seconds for the state to be moved to "
                           "InstalledPendingReboot by Teramis.")
                .arg(status),
            1);
        CZQTOOLSApplication::sleepUnlessStopped(int(kItemLookMs));
        // The status is read a second time only after a reload and sync, since a change made
        // during the sleep might otherwise be missed. There is one such retry, not a loop.
        m_interface->reloadNamespaces(true, true, true, true);
        m_interface->syncValuesFromTR(true);
        status = m_interface->getString(kNsSettings, SettingsMembers::kRequestStatus);
    }
    if (sameText(status, kRequestStateInstalledPendingReboot)) {
        say(QStringLiteral("Operation requestor is %1 and state is %2 continue processing reset server request")
                .arg(requestor, status));
        askForReboot();
        m_resetOutcomeCode = m_updateModeCode;
        return;
    }
    say(QStringLiteral("Operation requestor is %1 and state is %2, could not honor the reset server request")
            .arg(requestor, status));
    say(QStringLiteral("Manually reboot the server or set the orv service mode to autodeployreboot using command orv "
                       "-set mode=autodeployreboot or issue orv -deployreboot ondemand command once the state is "
                       "changed to InstalledPendingReboot by Teramis"));
    setStateAndMessage(status, MessageCode::kRebootCouldNotBeHonored, {}, false, {}, QString());
    // The end of the walk keeps this code.
    m_updateModeCode = MessageCode::kRebootCouldNotBeHonored;
    m_resetOutcomeCode = m_updateModeCode;
}
