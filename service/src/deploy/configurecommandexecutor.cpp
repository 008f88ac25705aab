/*
 * Decides whether a configure request may run, then walks the task list and keeps each task's
 * state on its settings page. isCommandAllowed has to come before execute, because it sets the
 * flags that choose between staging and running tasks and that select the task types. runTasks
 * loads m_tasks, which the other steps then address by index and which updateTaskState writes back
 * as a whole. A small file records the running task, so that a later command can settle a task
 * whose command died before finishing it.
 */
#include "deploy/configurecommandexecutor.h"
#include "deploy/configurenames.h"

#include "orv/besteffort.h"
#include "orv/controllerconstants.h"
#include "orv/fixedpaths.h"
#include "orv/log.h"
#include "orv/privatefile.h"
#include "orv/processstate.h"
#include "orv/recordtext.h"
#include "orv/sametext.h"
#include "pages/tasksettingsmembers.h"
#include "resources/koxinterface.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPair>
#include <QVariant>

#include <climits>
#include <unistd.h>

namespace {

namespace Members = TaskSettingsMembers;
namespace Names = ConfigureNames;

const QString kLocalStorage = QStringLiteral("LOCALSTORAGE");
const QString kStage = QStringLiteral("STAGE");
const QString kPending = QStringLiteral("Pending");
const QString kRunning = QStringLiteral("Running");
const QString kFailed = QStringLiteral("Failed");
const QString kActivated = QStringLiteral("Activated");

// A null record gives a null child, so calls can be nested and only the final result needs a
// check.
HSharedPtr childOf(const HSharedPtr& record, const QString& name)
{
    bool ok = false;
    return record ? record->getHIntentValue(name, ok) : HSharedPtr();
}

// What identifies a task of the list: its type, order and program.
QString taskIdentity(const HSharedPtr& task)
{
    const HSharedPtr baseline = childOf(childOf(task, Members::kProperties), Members::kBaselineSettings);
    bool ok = false;
    const qlonglong order = baseline ? baseline->getLongLongValue(Members::kOrder, ok) : 0;
    // Type "Bios", order 2 and program "setup.py" give "Bios|2|setup.py". An order that cannot be
    // read leaves the middle part empty, which keeps it distinct from order 0.
    return QStringLiteral("%1|%2|%3")
        .arg(recordText(baseline, kJsonType))
        .arg(ok ? QString::number(order) : QString())
        .arg(recordText(baseline, Members::kProgramName));
}

// The start time of a process (field 22 of its stat line); empty when the
// process is gone.
QByteArray startTimeOf(qint64 pid)
{
    QFile stat(QString::fromLatin1(FixedPaths::kProcessStatPattern).arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray line = stat.readAll();
    // The process name stands in parentheses and may itself hold spaces or a ")", so the fields
    // are counted from the last one.
    const int close = line.lastIndexOf(')');
    const QList<QByteArray> fields = close < 0 ? QList<QByteArray>() : line.mid(close + 2).split(' ');
    // The split list begins at field 3, the process state, so field 22 sits at index 22 - 3 = 19
    // and at least 20 entries are needed. A zombie (Z) or dead (X) process still has a stat line
    // but counts as gone.
    if (fields.size() < 20 || fields.at(0) == "Z" || fields.at(0) == "X")
        return QByteArray();
    return fields.at(19);
}

// Whether a live process other than this one has the program among its
// arguments: an interpreter's command line names it after the script.
bool programRuns(const QString& program)
{
    const QByteArray wanted = QFile::encodeName(program);
    const qint64 self = qint64(::getpid());
    for (const QString& name : QDir(QString::fromLatin1(FixedPaths::kProcDir)).entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 pid = name.toLongLong(&numeric);
        // Entries of the process directory that are not numbers are no processes. The start time
        // is used here only to leave out processes that are gone or zombies.
        if (!numeric || pid == self || startTimeOf(pid).isEmpty())
            continue;
        QFile commandLine(QString::fromLatin1(FixedPaths::kProcessCommandLinePattern).arg(pid));
        // Arguments are separated by NUL bytes, and the program must equal a whole argument; a
        // longer path that merely contains it does not match.
        if (commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().split('\0').contains(wanted))
            return true;
    }
    return false;
}

}  // namespace

// The interface and the adapter are kept as plain pointers that this class does not delete, so
// they must outlive it. The request flags start false and are set by isCommandAllowed.
CConfigureCommandExecutor::CConfigureCommandExecutor(bool serviceMode, bool silent, const HIntentList& parameters,
                                                     CKOXInterface* koxInterface, CKOXAdapter* adapter,
                                                     bool offlineEnvironment, bool useTrTaskSettings)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_interface(koxInterface), m_adapter(adapter),
      m_offlineEnvironment(offlineEnvironment), m_useTrTaskSettings(useTrTaskSettings), m_configureBios(false),
      m_configureLocalStorage(false), m_stageOnly(false), m_parameters(parameters)
{}

CConfigureCommandExecutor::~CConfigureCommandExecutor() = default;

bool CConfigureCommandExecutor::isCommandAllowed()
{
    if (!m_offlineEnvironment) {
        printAndLog(QStringLiteral("Configure Command, Mode is recognised as Online. Will not continue"), true, true, 0,
                    0);
        return false;
    }
    // BIOS and LOCALSTORAGE are looked for in the parameter values, STAGE in the names. The match
    // is on a part of the text, so one value naming both BIOS and LOCALSTORAGE sets both flags.
    for (const HSharedPtr& parameter : m_parameters) {
        const QString value = recordText(parameter, QStringLiteral("parameter_value"));
        const QString name = recordText(parameter, QStringLiteral("parameter_name"));
        if (value.contains(kLocalStorage, Qt::CaseInsensitive))
            m_configureLocalStorage = true;
        if (value.contains(Names::kBios, Qt::CaseInsensitive))
            m_configureBios = true;
        if (name.contains(kStage, Qt::CaseInsensitive))
            m_stageOnly = true;
    }
    if (m_configureBios || m_configureLocalStorage || m_stageOnly)
        return true;
    ORV_LOG_INFO(QStringLiteral("None of the flags are set. Configure operation will not do anything."));
    return false;
}

QString CConfigureCommandExecutor::taskPage() const
{
    return m_useTrTaskSettings ? kNsTrTaskSettings : kNsTaskSettings;
}

int CConfigureCommandExecutor::execute()
{
    // Staging wins over the task run: with STAGE given, BIOS and LOCALSTORAGE requests in the same
    // command run no task.
    if (m_stageOnly)
        return stageSignatureFiles();
    return runTasks();
}

int CConfigureCommandExecutor::runTasks()
{
    // The list must be loaded before failAbandonedTask, which looks up the recorded index in it
    // and writes the whole list back.
    m_tasks = m_interface->getHIntentList(taskPage(), Members::kTaskSettings);
    failAbandonedTask();

    // Maps Order to the task's type and its index in m_tasks. QMap iterates in ascending key
    // order, which gives the run order without a separate sort.
    QMap<int, QPair<QString, int>> runOrder;
    for (int index = 0; index < m_tasks.size(); ++index) {
        const HSharedPtr baseline =
            childOf(childOf(m_tasks.at(index), Members::kProperties), Members::kBaselineSettings);
        bool typed = false;
        const QString type = baseline ? baseline->getStringValue(kJsonType, typed) : QString();
        // An integer as the page holds it: a text of digits is none.
        const QVariant order = baseline ? baseline->value(Members::kOrder) : QVariant();
        const bool ordered = order.userType() == QMetaType::LongLong || order.userType() == QMetaType::Int;
        const qlonglong position = order.toLongLong();
        // The range is checked before the order is narrowed to the int key; otherwise 4294967297
        // could wrap to 1 and take the place of another task.
        if (!typed || !ordered || position < INT_MIN || position > INT_MAX) {
            ORV_LOG_INFO(QStringLiteral("Task %1 is left out: it has no Properties, BaselineSettings, Type or "
                                        "integer Order")
                             .arg(index));
            continue;
        }
        const auto earlier = runOrder.constFind(int(position));
        if (earlier != runOrder.cend())
            ORV_LOG_INFO(QStringLiteral("Task %1 has the Order %2 of task %3, which is dropped")
                             .arg(index)
                             .arg(position)
                             .arg(earlier->second));
        // insert replaces an existing entry, so the later task wins: if tasks 0 and 2 both have
        // Order 1, only task 2 stays in the run.
        runOrder.insert(int(position), qMakePair(type, index));
        ORV_LOG_INFO(QStringLiteral("Inserted into tasksToProcess %1, %2").arg(type).arg(index));
    }

    // Stays 1 when no task made it into the run order, so a list without usable tasks is reported
    // as a failure.
    int result = 1;
    for (auto it = runOrder.cbegin(); it != runOrder.cend(); ++it) {
        const QString& type = it->first;
        const int index = it->second;
        // A task that is not requested, or is of another type, counts as success and the walk goes
        // on. With only BIOS requested, a storage task is passed over and leaves 0.
        result = 0;
        if ((sameText(type, Names::kBios) && m_configureBios) ||
            (sameText(type, Names::kStorage) && m_configureLocalStorage))
            result = processTask(index);
        else if (!sameText(type, Names::kBios) && !sameText(type, Names::kStorage))
            ORV_LOG_INFO(QStringLiteral("Task %1 of type %2 is no configure task; it is skipped").arg(index).arg(type));
        if (result != 0)
            return result;
    }
    return result;
}

int CConfigureCommandExecutor::processTask(int index)
{
    if (index < 0 || index >= m_tasks.size())
        return 1;
    const HSharedPtr properties = childOf(m_tasks.at(index), Members::kProperties);
    if (!properties) {
        ORV_LOG_INFO(QStringLiteral("Unable to read Properties from TaskSettings"));
        return 1;
    }
    const HSharedPtr results = childOf(properties, Members::kTaskResults);
    const HSharedPtr baseline = childOf(properties, Members::kBaselineSettings);
    if (!results || !baseline) {
        ORV_LOG_INFO(QStringLiteral("Unable to read TaskResults and BaselineSettings from TaskSettings"));
        return 1;
    }
    const QString state = recordText(results, Members::kTaskState);
    const QString type = recordText(baseline, kJsonType);
    // Only a Pending task runs. Any other state gives 0, not a failure, so the walk continues with
    // the next task; this also keeps a finished or failed task from running twice.
    if (!sameText(state, kPending)) {
        printAndLog(QStringLiteral("No configuration requested for %1; skipping configuration for %1").arg(type), true,
                    true, 0, 0);
        return 0;
    }
    ORV_LOG_INFO(QStringLiteral("Updating Task State to Running for %1").arg(type));
    // Running is written before the program is started, and the message of an earlier run is
    // cleared. failAbandonedTask relies on this state to recognise a task that was cut short.
    updateTaskState(index, QString(), kStateRunning);
    return runConfigureTask(properties, index);
}

void CConfigureCommandExecutor::updateTaskState(int index, const QString& messageId, int state)
{
    // The index guards only the edit of the one task; the list is written back below even when
    // nothing was changed.
    if (index >= 0 && index < m_tasks.size()) {
        const HSharedPtr results = childOf(childOf(m_tasks.at(index), Members::kProperties), Members::kTaskResults);
        if (results) {
            results->setStringValue(Members::kMessageId, messageId);
            // Any state other than Activated and Running is written as Failed.
            results->setStringValue(Members::kTaskState, state == kStateActivated ? kActivated
                                                         : state == kStateRunning ? kRunning
                                                                                  : kFailed);
        }
    }
    // The TR page is written on its own, whereas a change to the other page is followed by a sync
    // of the same task to TR.
    if (m_useTrTaskSettings) {
        bestEffort(m_interface->setHIntentList(kNsTrTaskSettings, Members::kTaskSettings, m_tasks));
        return;
    }
    bestEffort(m_interface->setHIntentList(kNsTaskSettings, Members::kTaskSettings, m_tasks));
    m_interface->syncTaskSettingsToTR(index);
}

// The result name becomes the task's message id. The return value is fixed at 1, so a caller can
// fail the task and leave in one statement, and runTasks then stops.
int CConfigureCommandExecutor::failTask(int index, const QString& result, bool print)
{
    if (print)
        printAndLog(result, true, true, 0, 0);
    updateTaskState(index, result, kStateFailed);
    return 1;
}

bool CConfigureCommandExecutor::recordRunningTask(int index, const QString& program)
{
    // The pid alone does not identify a process, since the system reuses pids; the start time
    // beside it tells this process from a later one. The page, index and identity find the task
    // again, and the program name shows whether its run is still going.
    QJsonObject record;
    record.insert(QStringLiteral("pid"), qint64(::getpid()));
    record.insert(QStringLiteral("started"), QString::fromLatin1(startTimeOf(qint64(::getpid()))));
    record.insert(QStringLiteral("page"), taskPage());
    record.insert(QStringLiteral("index"), index);
    record.insert(QStringLiteral("task"), taskIdentity(m_tasks.value(index)));
    record.insert(QStringLiteral("program"), program);
    if (CPrivateFile::write(QString::fromLatin1(FixedPaths::kConfigureRunningTask),
                            QJsonDocument(record).toJson(QJsonDocument::Compact)))
        return true;
    ORV_LOG_ERROR(QStringLiteral("Unable to record the running task in %1; the program is not run")
                      .arg(QString::fromLatin1(FixedPaths::kConfigureRunningTask)));
    return false;
}

void CConfigureCommandExecutor::forgetRunningTask()
{
    QFile::remove(QString::fromLatin1(FixedPaths::kConfigureRunningTask));
}

void CConfigureCommandExecutor::failAbandonedTask()
{
    QFile file(QString::fromLatin1(FixedPaths::kConfigureRunningTask));
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A text that is no JSON object gives an empty record: pid 0 and no program, so neither of the
    // two "still runs" tests applies.
    const QJsonObject record = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    file.close();
    const qint64 pid = qint64(record.value(QStringLiteral("pid")).toDouble());
    const QString program = record.value(QStringLiteral("program")).toString();
    const QByteArray started = record.value(QStringLiteral("started")).toString().toLatin1();
    // A live process with the recorded pid but another start time is a different one that got the
    // same number, and does not hold the task.
    if (pid > 0 && !started.isEmpty() && startTimeOf(pid) == started) {
        ORV_LOG_INFO(QStringLiteral("The configure command of process %1 still runs its task").arg(pid));
        return;
    }
    // The program can outlive the command that started it. Failing its task now would report an
    // end that has not happened, so the record is kept for a later command to settle.
    if (!program.isEmpty() && programRuns(program)) {
        ORV_LOG_INFO(QStringLiteral("The program %1 of an earlier configure command still runs; its task stays "
                                    "Running")
                         .arg(program));
        return;
    }
    // A run on the other task page is that page's to settle.
    if (record.value(QStringLiteral("page")).toString() != taskPage())
        return;
    // A missing index becomes -1, for which value() returns a null task, so nothing is changed
    // below.
    const int index = record.value(QStringLiteral("index")).toInt(-1);
    const HSharedPtr task = m_tasks.value(index);
    const HSharedPtr results = childOf(childOf(task, Members::kProperties), Members::kTaskResults);
    // The list may have been replaced since the record was written, so the task at that index must
    // still be Running and have the same type, order and program. Otherwise an unrelated task
    // would be set to Failed.
    if (results && sameText(recordText(results, Members::kTaskState), kRunning) &&
        taskIdentity(task) == record.value(QStringLiteral("task")).toString()) {
        ORV_LOG_ERROR(QStringLiteral("Task %1 was left Running by a configure command that ended before its program "
                                     "did; it is set to Failed")
                          .arg(index));
        updateTaskState(index, Names::kUnableToRunScript, kStateFailed);
    }
    // The record goes even when no task matched, since it then describes nothing that is left to
    // settle.
    forgetRunningTask();
}
