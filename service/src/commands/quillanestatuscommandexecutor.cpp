/*
 * Prints a settings report, then an inventory block built from two collections read from the
 * controller. The queue is read first and leaves one record per file name of its ApplyUpdate
 * tasks; the repository pass then completes those records, so the two reads cannot change places.
 * The printing step sends no request and uses only the counters, the records and the ordered name
 * list that the reads left in the members. These members are added to and not reset here, so an
 * executor object fits a single run.
 */
#include "commands/quillanestatuscommandexecutor.h"

#include "orv/controllerconstants.h"
#include "orv/globalconsole.h"
#include "orv/log.h"
#include "orv/recordtext.h"
#include "pages/recordchecks.h"
#include "pages/taskqueuemembers.h"
#include "report/report.h"
#include "resources/installsetcomponentmembers.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"

#include <QSet>

namespace {

// Members of a task and of a repository component; a component's line
// keeps them under the same names.
using TaskQueueMembers::kCommand;
using TaskQueueMembers::kFilename;
using TaskQueueMembers::kName;
using TaskQueueMembers::kState;
using TaskQueueMembers::kUpdatableBy;
namespace Repository = InstallSetComponentMembers;

// Compared without regard to letter case: tasks with another command are left out of the counts
// and the list.
const QString kApplyUpdate = QStringLiteral("ApplyUpdate");
// The one Activates value that means no reboot; any other text counts as needing one.
const QString kImmediately = QStringLiteral("Immediately");

void printLine(const QString& label, const QString& value)
{
    CGlobal::printOnConsole(CReport::fieldLine(label, value), true);
}

}  // namespace

CQuillaneStatusCommandExecutor::CQuillaneStatusCommandExecutor(bool serviceMode, bool silent,
                                                               CKOXInterface* koxInterface, bool zephranMode,
                                                               bool serverSettings, CKOXAdapter* adapter)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_namespaceInterface(koxInterface),
      m_zephranMode(zephranMode), m_serverSettings(serverSettings), m_adapter(adapter)
{}

CQuillaneStatusCommandExecutor::~CQuillaneStatusCommandExecutor() = default;

bool CQuillaneStatusCommandExecutor::isCommandAllowed()
{
    return true;
}

// The report goes out before the controller's collections are read, so a failed read still leaves
// the settings block on the console. The || also keeps the repository from being asked for once
// the queue could not be read.
int CQuillaneStatusCommandExecutor::execute()
{
    CReport report(m_namespaceInterface, m_adapter, QString(), false);
    report.generate(m_zephranMode);
    // A collection that cannot be read is no empty one: the block would
    // show no components and no reboot as if that were so.
    if (!getExpandedUpdateTask() || !getExpandedComponentInfo())
        return 1;
    printInventoryReport();
    return 0;
}

// Tells "empty" from "unreadable" by the count first and the list second. A missing count or one
// below 1 gives true with members untouched, so callers pass in an empty list and loop over it
// without a further test. A count of another type is a failure, as it would otherwise pass for an
// empty collection.
bool CQuillaneStatusCommandExecutor::readCollection(const QString& uri, const QString& what, HIntentList& members)
{
    const QString unreadable = QStringLiteral("Unable to read the Vmo %1").arg(what);
    // Every failure leaves through here, so the log and standard error get the same sentence; the
    // more exact reason, when there is one, goes to the log only.
    const auto fail = [&](const QString& why) {
        if (!why.isEmpty())
            ORV_LOG_ERROR(why);
        ORV_LOG_ERROR(unreadable);
        CGlobal::printErrorOnConsole(unreadable);
        return false;
    };
    HSharedPtr page;
    // The result code and the pointer are both tested because the page is dereferenced right after
    // this.
    if (m_adapter->getResource(uri, page) != 0 || !page)
        return fail(QString());
    if (!page->hasMember(TaskQueueMembers::kMembersCount)) {
        ORV_LOG_INFO(
            QStringLiteral("The %1 holds no %2: it counts as empty").arg(what, TaskQueueMembers::kMembersCount));
        return true;
    }
    // The type is checked before the value is read, so the ok flag of the read below needs no test
    // of its own.
    if (!CRecordChecks::holdsInteger(*page, TaskQueueMembers::kMembersCount))
        return fail(QStringLiteral("%1 of the %2 is not a number").arg(TaskQueueMembers::kMembersCount, what));
    bool ok = false;
    const qlonglong count = page->getLongLongValue(TaskQueueMembers::kMembersCount, ok);
    // Zero and negative counts end here as a readable, empty collection, and the member list is
    // not looked at.
    if (count < 1)
        return true;
    ORV_LOG_INFO(QStringLiteral("Number of entries in the %1 is %2").arg(what).arg(count));
    // The count only opens the way to this read; it is not compared with the length of the list
    // that comes back.
    members = page->getHIntentListValue(kJsonMembers, ok);
    // An empty JSON list reads as an empty text list.
    if (!ok && page->hasMember(kJsonMembers) && !page->getStringListValue(kJsonMembers, ok).isEmpty())
        return fail(QStringLiteral("%1 of the %2 is not a list of records").arg(kJsonMembers, what));
    return true;
}

// Each ApplyUpdate task adds one to the queue count, one name to the print order and one record
// keyed by file name. The file name is the only link to the repository pass.
bool CQuillaneStatusCommandExecutor::getExpandedUpdateTask()
{
    ORV_LOG_INFO(QStringLiteral("In CQuillaneStatusCommandExecutor::getExpandedUpdateTask()"));
    HIntentList tasks;
    if (!readCollection(kTaskQueueExpandUri, QStringLiteral("task queue"), tasks))
        return false;
    for (const HSharedPtr& task : tasks) {
        // A null entry is passed over before its text is read; the order of the two tests matters.
        if (!task || recordText(task, kCommand).compare(kApplyUpdate, Qt::CaseInsensitive) != 0)
            continue;
        ++m_queuedComponents;
        HSharedPtr component(new CHIntent);
        const QString fileName = recordText(task, kFilename);
        m_fileNames.append(fileName);
        ORV_LOG_INFO(QStringLiteral("Component name is %1").arg(fileName));
        component->setString(kState, recordText(task, kState));
        // Must come before the list read below, which expects the member in list form.
        task->convertMemberToList(kUpdatableBy);
        bool ok = false;
        const QStringList updatableBy = task->getStringListValue(kUpdatableBy, ok);
        // A value that is present but unreadable is only logged: the component stays in the report
        // and adds nothing to the three updater counters.
        if (!ok && task->hasMember(kUpdatableBy))
            ORV_LOG_INFO(QStringLiteral("UpdatableBy of %1 is not a list of texts").arg(fileName));
        component->setString(kUpdatableBy, updatableBy.join(QLatin1Char(',')));
        // The three counters are independent, and the names must match in letter case. A task with
        // "Bmc" and "Uefi" adds one to each of the two and is stored as "Bmc,Uefi", so the three
        // can add up to more than the queue count.
        m_agentUpdatable += updatableBy.contains(QStringLiteral("RuntimeAgent")) ? 1 : 0;
        m_firmwareInterfaceUpdatable += updatableBy.contains(QStringLiteral("Uefi")) ? 1 : 0;
        m_controllerUpdatable += updatableBy.contains(QStringLiteral("Bmc")) ? 1 : 0;
        component->setString(kName, recordText(task, kName));
        // A second task with the same file name replaces the record here, while the name list and
        // the counters keep both tasks.
        m_components.insert(fileName, component);
    }
    return true;
}

// Needs the records of getExpandedUpdateTask: with none, each repository entry is logged as
// unmatched and the reboot flag stays 0.
bool CQuillaneStatusCommandExecutor::getExpandedComponentInfo()
{
    ORV_LOG_INFO(QStringLiteral("In CQuillaneStatusCommandExecutor::getExpandedComponentInfo()"));
    HIntentList repository;
    if (!readCollection(kComponentRepositoryExpandUri, QStringLiteral("component repository"), repository))
        return false;
    // Remembers which queued names were found, only to log the others at the end.
    QSet<QString> matched;
    for (const HSharedPtr& entry : repository) {
        const QString fileName = recordText(entry, Repository::kJsonFilename);
        ORV_LOG_INFO(QStringLiteral("Component name is %1").arg(fileName));
        const auto it = m_components.constFind(fileName);
        if (it == m_components.constEnd()) {
            ORV_LOG_INFO(QStringLiteral("The repository's component %1 is in no task of the queue").arg(fileName));
            continue;
        }
        matched.insert(fileName);
        // The map holds shared pointers, so writing through this reference changes the very record
        // that the print step reads later.
        const HSharedPtr& component = it.value();
        component->setString(Repository::kJsonVersion, recordText(entry, Repository::kJsonVersion));
        component->setString(Repository::kJsonCriticality, recordText(entry, Repository::kJsonCriticality));
        const bool immediately =
            recordText(entry, Repository::kJsonActivates).compare(kImmediately, Qt::CaseInsensitive) == 0;
        // The record's Activates member now holds the answer to "is a reboot needed", not the
        // repository's own word: "Immediately" becomes "no". One "yes" is enough to set the reboot
        // flag of the whole deployment.
        component->setString(Repository::kJsonActivates, immediately ? QStringLiteral("no") : QStringLiteral("yes"));
        if (!immediately)
            m_rebootRequired = 1;
    }
    // A queued component without a repository entry is no error: it is still printed, and has no
    // say in the reboot flag.
    for (auto it = m_components.constBegin(); it != m_components.constEnd(); ++it)
        if (!matched.contains(it.key()))
            ORV_LOG_INFO(QStringLiteral("The queued component %1 has no match in the repository").arg(it.key()));
    return true;
}

// Call it after both reads have succeeded; before that the zeros and the "no" would look like
// findings.
void CQuillaneStatusCommandExecutor::printInventoryReport()
{
    const QString rule(20, QLatin1Char('-'));
    CGlobal::printOnConsole(QLatin1Char('\n') + rule, true);
    CGlobal::printOnConsole(QStringLiteral("[ INVENTORY REPORT ]"), true);
    CGlobal::printOnConsole(rule + QLatin1Char('\n'), true);
    printLine(QStringLiteral("ComponentCountInVmoTaskQueue"), QString::number(m_queuedComponents));
    printLine(QStringLiteral("ORVUpdateableComponents"), QString::number(m_agentUpdatable));
    printLine(QStringLiteral("UEFIUpdateableComponents"), QString::number(m_firmwareInterfaceUpdatable));
    printLine(QStringLiteral("VmoUpdateableComponents"), QString::number(m_controllerUpdatable));
    printLine(QStringLiteral("RebootRequiredAfterDeploy"),
              m_rebootRequired ? QStringLiteral("yes") : QStringLiteral("no"));
    int number = 0;
    // Goes by the name list and not by the map, because the map is sorted by file name and the
    // list keeps the order of the queue.
    for (const QString& fileName : m_fileNames) {
        CGlobal::printOnConsole(QStringLiteral("\nComponent %1)\n").arg(++number), true);
        const HSharedPtr component = m_components.value(fileName);
        printLine(QStringLiteral("ComponentFileName"), fileName);
        printLine(QStringLiteral("ComponentName"), recordText(component, kName));
        // Prints the "yes" or "no" that the repository pass put in place of the activation text.
        printLine(QStringLiteral("RebootRequired"), recordText(component, Repository::kJsonActivates));
        printLine(QStringLiteral("VersionInVmoTaskQueue"), recordText(component, Repository::kJsonVersion));
        printLine(QStringLiteral("State"), recordText(component, kState));
        printLine(QStringLiteral("Criticality"), recordText(component, Repository::kJsonCriticality));
        printLine(QStringLiteral("UpdatableBy"), recordText(component, kUpdatableBy));
    }
}
