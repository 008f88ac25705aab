/*
 * Builds the status report: a block of labelled settings, followed by the inventory when the
 * request state calls for it. The generate method drives it: values from the agent's pages and the
 * controller are collected into m_fields, then printed to the console or to a file. Collecting has
 * to come first, because the printing and the choice of the inventory part depend on m_fields and
 * m_requestStatus. Advice for the user comes from fixed texts or from message registries, JSON
 * files that are read again for each lookup.
 */
#include "report/report.h"

#include "orv/controllerconstants.h"
#include "orv/globalconsole.h"
#include "orv/globalfiles.h"
#include "orv/globallogging.h"
#include "orv/globalprocess.h"
#include "orv/globalsafepath.h"
#include "orv/globalstaging.h"
#include "orv/log.h"
#include "orv/messagecodes.h"
#include "orv/messageid.h"
#include "orv/processstate.h"
#include "orv/recordtext.h"
#include "orv/sametext.h"
#include "orv/settingvalueconstants.h"
#include "orv/taskstateconstants.h"
#include "pages/serversettingsmembers.h"
#include "pages/settingsmembers.h"
#include "pages/tasksettingsmembers.h"
#include "pages/zqorvmembers.h"
#include "resources/isodatetime.h"
#include "resources/koxinterface.h"
#include "resources/updatemodedecision.h"
#include "rest/koxadapter.h"

#include <QDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>

namespace {

// Width of the label column and the minimum width of the value column.
constexpr int kFieldWidth = 40;

const QString kEngineRegistryFile = QStringLiteral("DQMRegistryEN.json");
const QString kTeramisName = QStringLiteral("ZYN Teramis");
const QString kNone = QStringLiteral("None");
const QString kWaiting = QStringLiteral("Waiting");
// An identifier that starts with one of these belongs to the agent's own registry. With another
// prefix its text is looked up in the engine's registry in the staging directory.
const QString kOwnPrefixes[] = {QStringLiteral("ZQORV"), QStringLiteral("ORV")};
const QString kComponentDeploymentInProgress = QStringLiteral("ComponentDeploymentInProgress");

// The labels of the settings block.
const QString kSystemUpdateManager = QStringLiteral("System Update Manager");
const QString kUpdateManagerUrl = QStringLiteral("Update Manager URL");
const QString kDeployType = QStringLiteral("Deploy Type");
const QString kTaskStatus = QStringLiteral("Task Status");
const QString kStagingDirectoryLabel = QStringLiteral("Staging Directory");
const QString kBaselineUriLabel = QStringLiteral("Baseline URI");
const QString kBaselineVersion = QStringLiteral("Baseline Version");
const QString kModeOfOperation = QStringLiteral("Mode of Operation");
const QString kPollingInterval = QStringLiteral("Polling Interval In Minutes");
const QString kForceDeploy = QStringLiteral("Force Deploy");
const QString kOptionalComponentsLabel = QStringLiteral("Optional Components");
const QString kScheduledStatus = QStringLiteral("Scheduled Status");
const QString kScheduledTime = QStringLiteral("Scheduled Time in UTC");
const QString kCurrentVmoTime = QStringLiteral("Current Vmo Time in UTC");
const QString kQueuedUpdatesLabel = QStringLiteral("EnableVmoQueuedUpdates");
const QString kUserActionNeeded = QStringLiteral("User Action Needed");
const QString kCurrentOperationStatus = QStringLiteral("Current Operation Status");
const QString kSecurityMode = QStringLiteral("Vmo Security Mode");
const QString kSmartcard = QStringLiteral("Vmo CAC Smartcard Authentication");
const QString kStrictMode = QStringLiteral("Vmo CAC Strict Mode");

// Being noreturn, this can end a function that has to return a value, as listOf does.
[[noreturn]] void mistyped(const QString& member)
{
    throw std::runtime_error(QStringLiteral("Type mismatch when reading field %1 from Vmo").arg(member).toStdString());
}

// An object member of a page copy: null when missing, the interface's type
// error when it is no object.
HSharedPtr objectOf(const CHIntent& page, const QString& member)
{
    if (!page.hasMember(member))
        return HSharedPtr();
    bool ok = false;
    HSharedPtr record = page.getHIntentValue(member, ok);
    // A member that is present but unreadable throws instead of returning null, so callers may
    // take null to mean that the member is not set.
    if (!ok || !record)
        mistyped(member);
    return record;
}

// A list of records of a page copy: empty when missing or empty (an empty
// JSON list reads as an empty text list), the type error when it is no list
// of records.
HIntentList listOf(const CHIntent& page, const QString& member)
{
    if (!page.hasMember(member))
        return HIntentList();
    bool ok = false;
    const HIntentList list = page.getHIntentListValue(member, ok);
    if (ok)
        return list;
    // The text read must stand left of the &&, since it sets the ok that is tested on the right.
    if (page.getStringListValue(member, ok).isEmpty() && ok)
        return HIntentList();
    mistyped(member);
}

// A null record, a missing member and a value that is no Bool all count as false, so callers can
// pass the result of objectOf unchecked.
bool flagOf(const HSharedPtr& record, const QString& member)
{
    bool ok = false;
    return record && record->getBoolValue(member, ok) && ok;
}

// Gives the full form of an identifier, for a search among the full ones on the page. The
// registries are searched by the bare name instead.
QString fullMessageId(int code)
{
    QString id;
    CGlobal::composeMessageId(code, id);
    return id;
}

// A message identifier ("ORV.2.5.5.Name", "DQM.1.0.Name"): its name, and
// whether it is one of the agent's own messages.
struct MessageRef {
    QString name;
    bool own = false;
};

MessageRef messageRef(const QString& id)
{
    // Splitting with empty parts kept gives at least one part, even for an empty text, so first()
    // and last() below are valid. "ORV.2.5.5.Name" gives the name "Name" and own true;
    // "DQM.1.0.Name" gives the same name and own false. Without a dot, the one part serves as both
    // prefix and name.
    const QStringList parts = id.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    MessageRef ref;
    ref.name = parts.last();
    ref.own = std::any_of(std::begin(kOwnPrefixes), std::end(kOwnPrefixes),
                          [&](const QString& prefix) { return sameText(parts.first(), prefix); });
    if (parts.size() < 2)
        ORV_LOG_INFO(QStringLiteral("The message identifier %1 has no registry prefix").arg(id));
    return ref;
}

// The distinct placeholder numbers (%1 to %99) of a text, as QString::arg
// reads them.
int placeholderCount(const QString& text)
{
    // A set, because a repeated placeholder uses only one argument: "%1 of %2, again %1" counts as
    // 2.
    std::set<int> numbers;
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('%') || !text.at(i + 1).isDigit())
            continue;
        int number = text.at(i + 1).digitValue();
        // Takes at most two digits: "%12" is number 12, while "%123" is number 12 followed by a
        // plain 3.
        if (i + 2 < text.size() && text.at(i + 2).isDigit())
            number = number * 10 + text.at(i + 2).digitValue();
        if (number > 0)
            numbers.insert(number);
    }
    return int(numbers.size());
}

// The arguments put into the lowest-numbered placeholders in one pass, so
// an argument that holds "%2" itself stays text. At most nine, as many as
// the text has placeholders.
QString filled(const QString& text, const QStringList& args)
{
    // The smallest of the three limits decides. Three arguments for a text with two placeholders
    // give n = 2, and the third argument is dropped.
    const int n = std::min({int(args.size()), placeholderCount(text), 9});
    if (args.size() > 9)
        ORV_LOG_INFO(QStringLiteral("Only nine of the %1 message arguments are used").arg(args.size()));
    const auto a = [&](int i) { return args.at(i); };
    switch (n) {
    case 1:
        return text.arg(a(0));
    case 2:
        return text.arg(a(0), a(1));
    case 3:
        return text.arg(a(0), a(1), a(2));
    case 4:
        return text.arg(a(0), a(1), a(2), a(3));
    case 5:
        return text.arg(a(0), a(1), a(2), a(3), a(4));
    case 6:
        return text.arg(a(0), a(1), a(2), a(3), a(4), a(5));
    case 7:
        return text.arg(a(0), a(1), a(2), a(3), a(4), a(5), a(6));
    case 8:
        return text.arg(a(0), a(1), a(2), a(3), a(4), a(5), a(6), a(7));
    case 9:
        return text.arg(a(0), a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8));
    // Reached with n = 0, when there are no arguments or no placeholders; the text is returned
    // unchanged.
    default:
        return text;
    }
}

// The "MessageArgs" of an entry when they are a list of texts.
bool argumentsOf(const HSharedPtr& entry, QStringList& args)
{
    bool ok = false;
    args = entry->getStringListValue(SettingsMembers::kMessageArgs, ok);
    // A missing member also makes the result false but is not logged, since a message may have no
    // arguments. Only a member of the wrong type is worth a line.
    if (!ok && entry->hasMember(SettingsMembers::kMessageArgs))
        ORV_LOG_INFO(QStringLiteral("The MessageArgs of %1 are not a list of texts")
                         .arg(recordText(entry, SettingsMembers::kMessageId)));
    return ok;
}

}  // namespace

CReport::CReport(CKOXInterface* koxInterface, CKOXAdapter* adapter, const QString& filePath, bool toFile)
    : m_interface(koxInterface), m_adapter(adapter), m_filePath(filePath), m_toFile(toFile)
{
    // Needed for console output too, so it comes before the early return: the other methods use
    // m_fields without a null test.
    initFields();
    if (!m_toFile)
        return;
    // Never through a link: the file lies in the program's log folder.
    const int fd =
        ::open(QFile::encodeName(m_filePath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Once opened, m_file owns the descriptor and closes it. If only the second step fails, the
    // descriptor is closed here so that it does not leak. The object stays usable after a failure,
    // and writeLine then drops its lines.
    if (fd < 0 || !m_file.open(fd, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        ORV_LOG_ERROR(QStringLiteral("Failed to open %1 for writing").arg(m_filePath));
    }
}

CReport::~CReport()
{
    if (m_toFile && m_file.isOpen())
        m_file.close();
}

// Turns control characters into visible escapes, so a value read from a page can neither start a
// new report line nor send control sequences to the terminal.
QString CReport::visible(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // Lets through everything but 0x00 to 0x1F and 0x7F to 0x9F. Characters outside the basic
        // plane arrive as two surrogate units, both above 0x9F, so they pass unchanged.
        if (u >= 0x20 && (u < 0x7F || u > 0x9F)) {
            out.append(c);
        } else if (u == '\n') {
            out.append(QLatin1String("\\n"));
        } else if (u == '\t') {
            out.append(QLatin1String("\\t"));
        } else if (u == '\r') {
            out.append(QLatin1String("\\r"));
        } else if (u < 0x80) {
            out.append(QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0')));
        } else {
            out.append(QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0')));
        }
    }
    return out;
}

// Pads the label with dots and the value with blanks: "Task Status" has 11 characters and gets 29
// dots. Longer texts are not cut. Only the value goes through visible, so a label must not come
// from page data.
QString CReport::fieldLine(const QString& label, const QString& value)
{
    return label.leftJustified(kFieldWidth, QLatin1Char('.')) + QLatin1String(": ") +
           visible(value).leftJustified(kFieldWidth, QLatin1Char(' '));
}

// Takes the task states from the task list and joins them into one status text. The two output
// pointers may be null; they receive the bare states, empty when there is none, without the N/A of
// the text.
QString CReport::biosAndStorageStatus(const HIntentList& tasks, QString* biosState, QString* storageState)
{
    QString bios;
    QString storage;
    for (const HSharedPtr& task : tasks) {
        bool ok = false;
        const HSharedPtr properties = task ? task->getHIntentValue(TaskSettingsMembers::kProperties, ok) : HSharedPtr();
        const HSharedPtr baseline =
            properties ? properties->getHIntentValue(TaskSettingsMembers::kBaselineSettings, ok) : HSharedPtr();
        // Each step down yields null once a level is missing, so this one test also covers a null
        // task and missing properties.
        if (!baseline || !baseline->hasMember(kJsonType))
            continue;
        const QString type = recordText(baseline, kJsonType);
        const HSharedPtr results = properties->getHIntentValue(TaskSettingsMembers::kTaskResults, ok);
        // A task without results has no state yet: it shows as N/A.
        const QString state = recordText(results, TaskSettingsMembers::kTaskState);
        // A later task of the same type overwrites the earlier one, so the last one in the list is
        // shown.
        if (sameText(type, QStringLiteral("BIOS")))
            bios = state;
        else if (sameText(type, QStringLiteral("STORAGE")))
            storage = state;
    }
    if (biosState)
        *biosState = bios;
    if (storageState)
        *storageState = storage;
    const QString na = QStringLiteral("N/A");
    // With no tasks this gives "Bios:N/A; LocalStorage:N/A; ". The trailing separator lets
    // collectSettings append its Deploy part directly.
    return QStringLiteral("Bios:%1; LocalStorage:%2; ")
        .arg(bios.isEmpty() ? na : bios, storage.isEmpty() ? na : storage);
}

// The one outlet of the report: console or file is decided here, so the printing methods need not
// know which. In file mode nothing goes to the console, even when the file could not be opened.
void CReport::writeLine(const QString& line)
{
    if (!m_toFile) {
        CGlobal::printOnConsole(line, true);
        return;
    }
    if (m_file.isOpen())
        m_file.write(line.toUtf8() + '\n');
}

void CReport::printValue(const QString& label, const QString& value)
{
    writeLine(fieldLine(label, value));
}

QString CReport::fieldText(const QString& label) const
{
    bool ok = false;
    return m_fields->getStringValue(label, ok);
}

void CReport::printField(const QString& label)
{
    printValue(label, fieldText(label));
}

// Starts a new record with blank defaults, so these lines have a value even if collecting finds
// none. Current Operation Status has no default, because its line is printed only when the field
// exists.
void CReport::initFields()
{
    m_fields.reset(new CHIntent);
    for (const QString& label :
         {kSystemUpdateManager, kUpdateManagerUrl, kTaskStatus, kBaselineUriLabel, kBaselineVersion, kModeOfOperation,
          kOptionalComponentsLabel, kScheduledStatus, kCurrentVmoTime})
        m_fields->setString(label, QString());
    m_fields->setString(kForceDeploy, QStringLiteral("No"));
}

// Prints the settings block in every mode, then decides by the request state whether an inventory
// follows and whether it is shown as staging or deployment results.
void CReport::generate(bool zephranMode)
{
    collectSettings(zephranMode);
    printSettingsBlock();
    if (m_interface->isVmoQueuedUpdateMode()) {
        ORV_LOG_INFO(QStringLiteral("Quillane Mode : Fetch Vmo task queue directly"));
        return;
    }
    // Stays true for the states not named below, such as installed, activating and activated,
    // where the inventory comes from a deployment.
    bool afterDeploy = true;
    const auto is = [this](const QString& state) { return sameText(m_requestStatus, state); };
    // While installing, the page is still read as staging results, so the deployment members are
    // left out.
    if (is(kRequestStateStaged) || is(kRequestStateInstalling)) {
        afterDeploy = false;
    } else if (is(kRequestStateScheduled)) {
        const CHIntent settings = m_interface->getZQToolsSettingsNS();
        const QStringList ids = m_interface->getMessageIDs(listOf(settings, SettingsMembers::kAdditionalMessageIds));
        // With this message on the page staging is to be tried again at the scheduled time, so the
        // report ends without an inventory.
        if (ids.contains(fullMessageId(MessageCode::kRetryStageAtScheduleTime)))
            return;
        afterDeploy = false;
    } else if (is(kRequestStateIdle) || is(kRequestStatePending) || is(kRequestStateStaging) ||
               is(kRequestStateStageFailed) || is(kRequestStateScheduleFailed)) {
        return;
    }
    // Reading fills the members that printing uses, and a false result means there is too little
    // to print.
    if (readResultCounts(afterDeploy))
        printInventoryReport(afterDeploy);
}

// Fills m_fields from the pages and the controller without printing. The order matters in places:
// the request status comes first, and the schedule before the advice.
void CReport::collectSettings(bool zephranMode)
{
    const bool queueMode = m_interface->isVmoQueuedUpdateMode();
    // Kept as a member because the operation status, the advice and generate all decide by it.
    m_requestStatus = m_interface->getString(kNsSettings, SettingsMembers::kRequestStatus);
    QString taskStatus;
    if (queueMode)
        taskStatus = QStringLiteral("To get the Vmo Queued Update Deploy status, refer the Inventory Report");
    else if (!zephranMode)
        taskStatus = QStringLiteral("Bios:N/A; LocalStorage:N/A; ");
    else
        taskStatus =
            biosAndStorageStatus(m_interface->getHIntentList(kNsTaskSettings, TaskSettingsMembers::kTaskSettings));
    // Adds the request state after the two task states. Queue mode has a sentence there instead,
    // so nothing is appended to it.
    if (!queueMode)
        taskStatus += QStringLiteral("Deploy:%1").arg(m_requestStatus);

    const QString requestor = m_interface->getString(kNsZqOrv, ZqOrvMembers::kOperationRequestor);
    m_fields->setString(kTaskStatus, taskStatus);
    ORV_LOG_INFO(QStringLiteral("State = %1 Update Manager = %2").arg(m_requestStatus, requestor));
    // The URL and deploy type are collected for this requestor alone, and printSettingsBlock
    // recognises the case by the name stored here.
    if (sameText(requestor, kRequestorTeramis)) {
        m_fields->setString(kSystemUpdateManager, kTeramisName);
        const QString appliance = m_interface->getString(kNsZqServerSettings, ServerSettingsMembers::kApplianceUri);
        if (!appliance.isEmpty())
            m_fields->setString(kUpdateManagerUrl, appliance);
        m_fields->setString(kDeployType,
                            m_interface->getString(kNsZqServerSettings, ServerSettingsMembers::kInstallType));
    } else {
        m_fields->setString(kSystemUpdateManager, requestor);
    }
    m_fields->setString(kStagingDirectoryLabel, m_interface->getString(kNsZqOrv, ZqOrvMembers::kStagingDirectory));
    QString baseline = m_interface->getString(kNsSettings, SettingsMembers::kUriBaseline);
    // Masked in place before it is stored, because the field is later printed as it stands.
    CGlobal::maskUriCredentials(baseline);
    m_fields->setString(kBaselineUriLabel, baseline);
    const QString version = m_interface->getString(kNsSettings, SettingsMembers::kUriBaselineVersion);
    m_fields->setString(kBaselineVersion, version.isEmpty() ? QStringLiteral("Waiting for staging") : version);
    m_fields->setString(kModeOfOperation, m_interface->getString(kNsZqOrv, ZqOrvMembers::kMode));
    m_fields->setLongLong(kPollingInterval, m_interface->getInt(kNsZqOrv, ZqOrvMembers::kPollingIntervalInMinutes));

    // One copy of the page serves the options, the schedule and the messages below, so these parts
    // belong to the same read.
    const CHIntent settings = m_interface->getZQToolsSettingsNS();
    const HSharedPtr options = objectOf(settings, SettingsMembers::kInstallationOptions);
    // Either flag is enough for "Yes"; with neither, or without the options record, the "No" from
    // initFields stays.
    if (flagOf(options, SettingsMembers::kRewrite) || flagOf(options, SettingsMembers::kDowngrade))
        m_fields->setString(kForceDeploy, QStringLiteral("Yes"));
    if (const HSharedPtr optional = objectOf(settings, SettingsMembers::kOptionalComponents)) {
        QStringList names;
        for (const QString& name : {SettingsMembers::kQrb, SettingsMembers::kSnmp, SettingsMembers::kWbem})
            if (flagOf(optional, name))
                names.append(name);
        // "None" means that the record exists but no flag is on. Without the record the field
        // keeps its blank default.
        m_fields->setString(kOptionalComponentsLabel, names.isEmpty() ? kNone : names.join(QLatin1Char(',')));
    }
    const HSharedPtr schedule = objectOf(settings, SettingsMembers::kSchedule);
    // Without a date the scheduled time stays unset, and the schedule lines are not printed. This
    // has to run before getUserActionNeeded, which reads the Scheduled Status field set in
    // collectSchedule.
    if (!recordText(schedule, SettingsMembers::kDateTime).isEmpty())
        collectSchedule(schedule);
    const bool queuedUpdates = m_interface->getBool(kNsSettings, SettingsMembers::kEnableVmoQueuedUpdates);
    m_fields->setBool(kQueuedUpdatesLabel, queuedUpdates);

    const int mode = m_interface->getUpdateMode();
    ORV_LOG_INFO(QStringLiteral("Update mode = %1").arg(mode));
    // In these modes the mode number is itself a message code, so the advice comes from the
    // agent's registry under that message's name and the table of advice is not consulted.
    if (CUpdateModeDecision::isQueuedUpdateMode(mode)) {
        const QString name = messageIdForCode(mode);
        ORV_LOG_INFO(QStringLiteral("Message code = %1").arg(name));
        m_fields->setString(kUserActionNeeded, getMessageResolution(name, false, false));
    } else {
        m_fields->setString(kUserActionNeeded, getUserActionNeeded(zephranMode));
    }
    if (!queuedUpdates && !zephranMode)
        collectCurrentOperationStatus(listOf(settings, SettingsMembers::kAdditionalMessageIds));
    collectSecuritySettings();
}

// Stores the scheduled time, the controller's time and a status in words. The controller's clock
// is used, not the host's, so both times in the report can be compared.
void CReport::collectSchedule(const HSharedPtr& schedule)
{
    const QString scheduled = recordText(schedule, SettingsMembers::kDateTime);
    m_fields->setString(kScheduledTime,
                        QStringLiteral("%1(+15 minutes window to execute the schedule)").arg(scheduled));
    const QString now = m_interface->getVmoDateTime();
    m_fields->setString(kCurrentVmoTime, now);
    QString status = recordText(schedule, SettingsMembers::kScheduleStatus);
    // Only a waiting schedule is reworded; another status is shown as the page has it.
    if (sameText(status, kWaiting)) {
        const CIsoDateTime scheduledTime = CIsoDateTime::parse(scheduled);
        const CIsoDateTime controllerTime = CIsoDateTime::parse(now);
        if (!scheduledTime.isValid() || !controllerTime.isValid())
            ORV_LOG_INFO(QStringLiteral("The schedule %1 or the controller time %2 is no ISO 8601 date and time")
                             .arg(scheduled, now));
        // Positive while the schedule lies ahead. For a schedule at 10:00, a controller time of
        // 09:50 gives 10 minutes remaining, 10:05 gives -5 and so 5 minutes passed, and 10:20
        // gives -20 and so missed. Both 0 and -15 still fall in the middle case.
        const qint64 d = CIsoDateTime::minutesBetween(controllerTime, scheduledTime);
        // This text and the next keep the word Waiting in front, while the missed text drops it.
        // The advice for scheduled requests searches for that word, so rewording a text here can
        // change the advice.
        if (d >= 1)
            status = QStringLiteral("%1 (%2 minutes remaining until deployment)").arg(status).arg(d);
        else if (d >= -15)
            status = QStringLiteral("%1 (%2 minutes have passed since the scheduled time, schedule will be executed "
                                    "in next polling interval)")
                         .arg(status)
                         .arg(-d);
        else
            status = QStringLiteral("Missed (More than 15 minutes have passed since the scheduled time, schedule "
                                    "could not be honored)");
    }
    m_fields->setString(kScheduledStatus, status);
}

// Describes the running step from the first message of the list. If there is nothing to tell, the
// field stays unset and its line is left out of the report.
void CReport::collectCurrentOperationStatus(const HIntentList& messages)
{
    if (messages.isEmpty() || !messages.first())
        return;
    // Only while work is under way does the first message describe the current step; in other
    // states it is ignored.
    if (m_requestStatus != kRequestStateStaging && m_requestStatus != kRequestStateInstalling &&
        m_requestStatus != kRequestStateActivating)
        return;
    const HSharedPtr& entry = messages.first();
    const QString id = recordText(entry, SettingsMembers::kMessageId);
    if (id.isEmpty())
        return;
    const MessageRef ref = messageRef(id);
    if (ref.name == messageIdForCode(MessageCode::kSuccess))
        return;
    QStringList args;
    const bool listed = argumentsOf(entry, args);
    // Keeps the last three arguments for this message: of five, the first two are dropped and the
    // third fills %1. This must happen before filled, which takes arguments from the front.
    if (ref.name.contains(kComponentDeploymentInProgress) && args.size() > 3)
        args = args.mid(args.size() - 3);
    // The prefix of the identifier picks the registry: the agent's own for its own messages,
    // otherwise the engine's.
    QString text = getMessageResolution(ref.name, true, !ref.own);
    if (listed)
        text = filled(text, args);
    m_fields->setString(kCurrentOperationStatus, text);
}

// Both queries return 0 on success. After a failure the fields are left unset, so a value that
// could not be read is not shown as Off.
void CReport::collectSecuritySettings()
{
    QString state = kNone;
    if (m_adapter->getVmoSecurityState(state) == 0)
        m_fields->setString(kSecurityMode, state);
    bool certificateLogin = false;
    bool strictMode = false;
    if (m_adapter->getCertificateAuthenticationSettings(certificateLogin, strictMode) == 0) {
        const auto onOff = [](bool on) { return on ? QStringLiteral("On") : QStringLiteral("Off"); };
        m_fields->setString(kSmartcard, onOff(certificateLogin));
        m_fields->setString(kStrictMode, onOff(strictMode));
    }
}

// Fixes the order of the lines. It reads collected fields and does not change them, so
// collectSettings must have run.
void CReport::printSettingsBlock()
{
    const bool queueMode = m_interface->isVmoQueuedUpdateMode();
    printField(kSystemUpdateManager);
    // Compares with the display name that collectSettings stored, not with the requestor on the
    // page.
    if (sameText(fieldText(kSystemUpdateManager), kTeramisName)) {
        printField(kUpdateManagerUrl);
        printField(kDeployType);
    }
    printField(kTaskStatus);
    printField(kStagingDirectoryLabel);
    if (!queueMode) {
        printField(kBaselineUriLabel);
        printField(kBaselineVersion);
    }
    for (const QString& label : {kModeOfOperation, kPollingInterval, kForceDeploy, kOptionalComponentsLabel})
        printField(label);
    // The scheduled time is set only in collectSchedule, so a text here means that there is a
    // schedule to show.
    const bool scheduled = !fieldText(kScheduledTime).isEmpty();
    if (scheduled) {
        printField(kScheduledStatus);
        printField(kScheduledTime);
    }
    if (scheduled && !fieldText(kCurrentVmoTime).isEmpty())
        printField(kCurrentVmoTime);
    printField(kQueuedUpdatesLabel);
    printField(kUserActionNeeded);
    if (m_fields->hasMember(kCurrentOperationStatus))
        printField(kCurrentOperationStatus);
    printField(kSecurityMode);
    if (orvState().g_isSupportedPlatform) {
        printField(kSmartcard);
        printField(kStrictMode);
    }
}

// The table of advice reads best as one chain of its rows, in their order.
// NOLINTNEXTLINE(readability-function-size)
QString CReport::getUserActionNeeded(bool zephranMode)
{
    // The first matching row returns, so the order of the rows is part of the result. Text that
    // depends on the schedule needs the Scheduled Status field to be filled already.
    const QString mode = m_interface->getString(kNsZqOrv, ZqOrvMembers::kMode);
    const QString requestor = m_interface->getString(kNsZqOrv, ZqOrvMembers::kOperationRequestor);
    const HIntentList messages = listOf(m_interface->getZQToolsSettingsNS(), SettingsMembers::kAdditionalMessageIds);
    const QStringList ids = m_interface->getMessageIDs(messages);
    const QString operationMode = m_interface->getString(kNsSettings, SettingsMembers::kOperationMode);
    // The fallback for rows where the user has nothing to do: "None", or a warning when the page
    // reports a running instance of the engine.
    QString engineAdvice =
        ids.contains(fullMessageId(MessageCode::kDqmRunningInstanceFound), Qt::CaseInsensitive)
            ? QStringLiteral("An instance of DQM is found to be running. Stage/Deploy operation cannot be performed "
                             "when DQM is running.")
            : kNone;
    const auto modeIs = [&mode](const QString& m) { return sameText(mode, m); };
    const QString& status = m_requestStatus;

    // Comes before the state rows, because this mismatch blocks the very commands that those rows
    // would suggest.
    if (!zephranMode && sameText(operationMode, kOperationModeOffline))
        return QStringLiteral("Mode is recognised as Offline, but the Environment is Online. \"stage\", \"deploy\" "
                              "and \"deployreboot\" commands are not allowed.");
    if (status == kRequestStateIdle) {
        if (sameText(requestor, kRequestorTeramis) || sameText(requestor, kRequestorSondrel))
            return QStringLiteral("If the mode is one of the auto modes, wait for the service to start the operation "
                                  "/ If the mode is onDemand, execute any command to update the status");
        return QStringLiteral("To perform the firmware updates import the server to Teramis or use Sondrel. If "
                              "imported into Teramis create a server profile with a firmware baseline and apply the "
                              "profile to the server.");
    }
    if (status == kRequestStatePending || status == kRequestStateScheduled) {
        // True both when there is no schedule, as the field is then blank, and when the schedule
        // was missed. In either case on-demand mode needs a command from the user.
        if (!fieldText(kScheduledStatus).contains(kWaiting, Qt::CaseInsensitive))
            return modeIs(kModeOnDemand) ? QStringLiteral("Execute \"stage\" or \"deploy\" or \"deployreboot\" "
                                                          "command to stage or deploy the components")
                                         : engineAdvice;
        // From here on the schedule is still waiting, so first the service has to be running, then
        // the mode has to be one that deploys by itself.
        if (!CGlobal::checkOwnProcesses())
            return QStringLiteral("Currently ORV Service is not running, ORV service must be running at the "
                                  "scheduled time for deployment to happen.");
        if (modeIs(kModeAutoDeploy) || modeIs(kModeAutoDeployReboot))
            return engineAdvice;
        if (sameText(requestor, kRequestorTeramis))
            return QStringLiteral("Current mode is not supported for schedule, please make sure that mode is changed "
                                  "to AutoDeployReboot before schedule time.");
        return QStringLiteral("Current mode is not supported for schedule, please make sure that mode is changed to "
                              "AutoDeploy/AutoDeployReboot before schedule time.");
    }
    if (status == kRequestStateStaging)
        return QStringLiteral("Staging is in progress and will take several minutes to complete");
    if (status == kRequestStateStaged)
        return modeIs(kModeOnDemand) || modeIs(kModeAutoStage)
                   ? QStringLiteral("Execute \"deploy\" or \"deployreboot\" command to deploy the components")
                   : engineAdvice;
    if (status == kRequestStateInstalling)
        return QStringLiteral("Deploy is in progress, user needs to wait for the operation to complete");
    // An automatic reboot is not expected in these three modes, so the user is told to start it.
    // In the other modes there is nothing to do.
    if (status == kRequestStateInstalledPendingReboot)
        return modeIs(kModeOnDemand) || modeIs(kModeAutoStage) || modeIs(kModeAutoDeploy)
                   ? QStringLiteral("Execute \"activate\" or \"deployreboot\" command to reboot the system to "
                                    "activate the components")
                   : kNone;
    if (status == kRequestStateActivating) {
        if (!modeIs(kModeOnDemand))
            return kNone;
        // In on-demand mode the Verify setting decides whether the user waits or has to run the
        // command.
        return sameText(m_interface->getString(kNsZqOrv, ZqOrvMembers::kVerify), QStringLiteral("autoVerify"))
                   ? QStringLiteral("Verification is automatic, user needs to wait until the state moves to "
                                    "Activated")
                   : QStringLiteral("Execute verify command after the system gets rebooted");
    }
    if (status == kRequestStateActivated)
        return QStringLiteral("None. Activation is complete and node is updated with the current baseline");
    if (status == kRequestStateStageFailed || status == kRequestStateInstallFailed ||
        status == kRequestStateActivateFailed || status == kRequestStateScheduleFailed)
        return getFailureAdvice(messages);
    // A state without a row gives an empty text, and the line is printed without advice.
    return QString();
}

// Picks the message that best explains a failure and returns its text with the arguments filled
// in.
QString CReport::getFailureAdvice(const HIntentList& messages)
{
    const QString success = messageIdForCode(MessageCode::kSuccess);
    const QString failedDependency = messageIdForCode(MessageCode::kFailedDependencyComponent);
    HSharedPtr chosen;
    MessageRef chosenRef;
    for (const HSharedPtr& entry : messages) {
        const QString id = recordText(entry, SettingsMembers::kMessageId);
        if (id.isEmpty())
            continue;
        const MessageRef ref = messageRef(id);
        // Neither of these names the cause: one reports success, the other only lists components.
        if (ref.name == success || ref.name == failedDependency)
            continue;
        // Overwritten on each pass, so the last usable message wins: with A, B and then the
        // success message, B is chosen.
        chosen = entry;
        chosenRef = ref;
    }
    // With no usable message in the list, the page's single MessageId serves, looked up in the
    // agent's registry without message text or arguments.
    if (!chosen)
        return getMessageResolution(m_interface->getString(kNsSettings, SettingsMembers::kMessageId), false, false);
    QString text = getMessageResolution(chosenRef.name, true, !chosenRef.own);
    if (text.isEmpty())
        return text;
    QStringList args;
    // The result can be ignored: with an empty list, filled returns the text with its placeholders
    // as they are.
    argumentsOf(chosen, args);
    return filled(text, args);
}

// Reads a registry file as text. An empty result stands for failure, and the reason has been
// logged by then, so the caller just returns.
QString CReport::registryText(const QString& path, bool fromEngineRegistry)
{
    QString text;
    if (!fromEngineRegistry) {
        if (!CGlobal::readFileText(text, path))
            ORV_LOG_ERROR(QStringLiteral("Reading Contents from file %1 failed").arg(path));
        return text;
    }
    // The staging directory is a page value, by default in /tmp: another
    // user's file or pipe there must neither hang the command nor write the
    // advice the user follows.
    const QString staging = QFileInfo(path).path();
    QString why;
    // The directory is checked before the file is opened, and a refusal ends the lookup with no
    // advice instead of text from a directory the check turned down.
    if (!CGlobal::checkStagingDirectory(staging, false, &why)) {
        ORV_LOG_ERROR(QStringLiteral("Reading Contents from file %1 failed: the staging directory is refused: %2")
                          .arg(path, why));
        return QString();
    }
    // A file of the staging directory is read only as a regular file reached
    // without a link.
    QByteArray bytes;
    // The size limit keeps a huge file in the staging directory from being loaded whole into
    // memory.
    if (!CGlobal::readBoundedFile(path, kMaxEngineRegistryBytes, bytes, &why, false)) {
        ORV_LOG_ERROR(QStringLiteral("Reading Contents from file %1 failed: %2").arg(path, why));
        return QString();
    }
    return QString::fromUtf8(bytes);
}

// Looks up one message by its bare name, going from the file through "Messages" to the entry. Each
// failure on the way gives an empty text, so the report goes on without the advice.
QString CReport::getMessageResolution(const QString& messageName, bool withMessage, bool fromEngineRegistry)
{
    // The engine's registry lies directly in the staging directory, so registryText can take the
    // directory to check from this path. The agent's own lies under the application directory.
    const QString path =
        fromEngineRegistry
            ? m_interface->getString(kNsZqOrv, ZqOrvMembers::kStagingDirectory) + QLatin1Char('/') + kEngineRegistryFile
            : QDir::cleanPath(orvState().g_applicationDir.absoluteFilePath(kOrvRegistryEnFile));
    const QString text = registryText(path, fromEngineRegistry);
    if (text.isEmpty())
        return QString();
    const HSharedPtr registry = CHIntent::fromJson(text);
    if (!registry) {
        ORV_LOG_ERROR(QStringLiteral("Could not convert JSON content from %1 to HIntent").arg(path));
        return QString();
    }
    bool ok = false;
    const HSharedPtr messages = registry->getHIntentValue(QStringLiteral("Messages"), ok);
    if (!messages) {
        ORV_LOG_ERROR(QStringLiteral("File %1 does not contain 'Messages' section").arg(path));
        return QString();
    }
    const HSharedPtr entry = messages->getHIntentValue(messageName, ok);
    if (!entry) {
        ORV_LOG_ERROR(QStringLiteral("File %1 does not contain %2 code").arg(path, messageName));
        return QString();
    }
    // Not fatal: with withMessage set, the Message text can still be returned alone.
    if (!entry->hasMember(QStringLiteral("Resolution")))
        ORV_LOG_ERROR(QStringLiteral("The entry %1 of %2 has no Resolution").arg(messageName, path));
    const QString resolution = recordText(entry, QStringLiteral("Resolution"));
    QString result = resolution;
    // A resolution of "None" is dropped after a message, where it would read oddly. Without the
    // message it is returned as it is, so the advice line can say "None".
    if (withMessage)
        result = recordText(entry, QStringLiteral("Message")) + (sameText(resolution, kNone) ? QString() : resolution);
    ORV_LOG_INFO(QStringLiteral("Resolution message is%1").arg(result));
    return result;
}
