/*
 * Checks a page of configuration tasks and reads its task list. The public check fetches the list
 * through the static reader, which works on other task pages as well, then sends each entry
 * through helpers that walk down from Properties to BaselineSettings and TaskResults. The helpers
 * log findings as they meet them, and their results are combined into one verdict for the whole
 * page.
 */
#include "pages/trtasksettingsns.h"

#include "orv/controllerconstants.h"
#include "orv/taskstateconstants.h"
#include "pages/recordchecks.h"
#include "pages/tasksettingsmembers.h"

namespace {

// Folds a failed read and a null record into one null result and logs the given text, so callers
// need to test only the pointer.
HSharedPtr childRecord(const CHIntent& record, const QString& member, const QString& missing)
{
    bool ok = false;
    HSharedPtr child = record.getHIntentValue(member, ok);
    if (ok && child)
        return child;
    CRecordChecks::report(LogLevel::Warn, missing);
    return HSharedPtr();
}

// The program a "bios" or "storage" task runs and its place; other tasks
// carry neither.
bool validateProgram(const CHIntent& baseline)
{
    // The type is matched without regard to case, so "BIOS" needs a program just as "bios" does. A
    // type outside this list passes at once, with ProgramName and Order left unread.
    static const QStringList programTypes = {QStringLiteral("bios"), QStringLiteral("storage")};
    bool ok = false;
    const QString type = baseline.getStringValue(kJsonType, ok);
    if (!ok)
        return false;
    if (!programTypes.contains(type, Qt::CaseInsensitive))
        return true;
    const QString program = baseline.getStringValue(TaskSettingsMembers::kProgramName, ok);
    if (!ok || program.isEmpty()) {
        CRecordChecks::report(
            LogLevel::Error,
            QStringLiteral("Error in ProgramName value %1 read from zqserversettings/tasksettings namespace is invalid")
                .arg(program));
        return false;
    }
    // Order only has to be readable as a number. Its range is not checked, so zero passes.
    const qlonglong order = baseline.getLongLongValue(TaskSettingsMembers::kOrder, ok);
    if (!ok) {
        CRecordChecks::report(
            LogLevel::Error,
            QStringLiteral("Error in Order value %1 read from zqserversettings/tasksettings namespace is invalid")
                .arg(order));
        return false;
    }
    return true;
}

// Stops at the first fault inside one entry: with a bad baseline, TaskResults is not looked at.
// The caller still goes on to the next entry.
bool validateEntry(const CHIntent& entry)
{
    const HSharedPtr properties =
        childRecord(entry, TaskSettingsMembers::kProperties,
                    QStringLiteral("Unable to read Properties from zqserversettings/tasksettings namespace"));
    if (!properties)
        return false;
    const HSharedPtr baseline =
        childRecord(*properties, TaskSettingsMembers::kBaselineSettings,
                    QStringLiteral("Unable to read BaselineSettings from zqserversettings/tasksettings namespace"));
    if (!baseline || !validateProgram(*baseline))
        return false;
    const HSharedPtr results =
        childRecord(*properties, TaskSettingsMembers::kTaskResults,
                    QStringLiteral("Unable to read TaskResults from zqserversettings/tasksettings namespace"));
    if (!results)
        return false;
    bool ok = false;
    const QString state = results->getStringValue(TaskSettingsMembers::kTaskState, ok);
    if (!ok) {
        CRecordChecks::report(LogLevel::Warn,
                              QStringLiteral("Unable to read TaskSate from zqserversettings/tasksettings namespace"));
        return false;
    }
    // Unlike the task type, the state must match in case as well.
    if (!kTaskResultStates.contains(state, Qt::CaseSensitive)) {
        CRecordChecks::report(
            LogLevel::Error,
            QStringLiteral("TaskSate value %1 read from zqserversettings/tasksettings namespace is invalid")
                .arg(state));
        return false;
    }
    return true;
}

}  // namespace

CTRTaskSettingsNS::CTRTaskSettingsNS()
{
    setClassName(QStringLiteral("CTRTaskSettingsNS"));
}

CTRTaskSettingsNS::~CTRTaskSettingsNS() {}

bool CTRTaskSettingsNS::taskList(HIntentList& tasks) const
{
    return taskList(*this, tasks);
}

bool CTRTaskSettingsNS::taskList(const CHIntent& page, HIntentList& tasks)
{
    bool ok = false;
    const QString& member = TaskSettingsMembers::kTaskSettings;
    tasks = page.getHIntentListValue(member, ok);
    // The type test separates an empty array from a missing member: [] passes as no tasks, while a
    // list holding one text has size 1 and fails.
    return ok || (page.memberType(member) == QMetaType::QStringList && page.listSize(member) == 0);
}

bool CTRTaskSettingsNS::validate() const
{
    HIntentList tasks;
    if (!taskList(tasks)) {
        CRecordChecks::report(
            LogLevel::Warn, QStringLiteral("Unable to read TaskSettings from zqserversettings/tasksettings namespace"));
        return false;
    }
    bool valid = true;
    // The &= does not short-circuit, so entries after a bad one are still checked. The inner &&
    // keeps a null entry from being dereferenced. An empty list is valid.
    for (const HSharedPtr& entry : tasks)
        valid &= entry && validateEntry(*entry);
    return valid;
}
