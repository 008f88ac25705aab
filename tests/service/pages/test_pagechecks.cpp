// The checks of the controller's pages over their edge cases: what passes,
// what fails and what each failure logs (baseline URIs only masked).
#include "globalloggertest.h"
#include "pages/operatingsystemsettingsns.h"
#include "pages/trtasksettingsns.h"
#include "pages/zqtoolsns.h"
#include "pages/zqtoolssettingsns.h"
#include "qtprint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A member's new value; an invalid QVariant removes the member.
struct Change {
    QString path;  // "Member" or "Record/Member"
    QVariant value;
};

QVariant record(const char* json)
{
    return QVariant::fromValue(CHIntent::fromJson(QString::fromUtf8(json)));
}

template <class Page> Page pageFrom(const char* json)
{
    Page page;
    const HSharedPtr parsed = CHIntent::fromJson(QString::fromUtf8(json));
    EXPECT_TRUE(parsed) << json;
    if (parsed)
        for (const QString& name : parsed->memberNames())
            page.setValue(name, parsed->value(name));
    return page;
}

void apply(CHIntent& page, const Change& change)
{
    CHIntent* target = &page;
    QString member = change.path;
    const int slash = member.indexOf(QLatin1Char('/'));
    if (slash > 0) {
        bool ok = false;
        const HSharedPtr child = page.getHIntentValue(member.left(slash), ok);
        ASSERT_TRUE(child) << change.path.toStdString();
        target = child.data();
        member = member.mid(slash + 1);
    }
    target->removeMember(member);
    if (change.value.isValid()) {
        ASSERT_TRUE(target->setValue(member, change.value)) << change.path.toStdString();
    }
}

// Whether a line of the log holds the text; an expectation that starts with
// the level ("[ERROR] :: text") also needs the line at that level.
bool logged(const QByteArray& log, const QByteArray& expected)
{
    QByteArray level;
    QByteArray text = expected;
    const int split = expected.indexOf("] :: ");
    if (expected.startsWith('[') && split > 0) {
        level = expected.left(split + 1);
        text = expected.mid(split + 5);
    }
    for (const QByteArray& line : log.split('\n'))
        if (line.contains(text) && line.startsWith(level))
            return true;
    return false;
}

struct Case {
    const char* label;
    QList<Change> changes;
    bool valid;
    QByteArray logged;  // a failure's line, level included
    QByteArray notLogged;  // never in the log
};

class PageChecksTest : public orvtest::GlobalLoggerTest
{
protected:
    // The page made from base with the case's changes passes or fails its
    // check as the case says, logs what it says and stays as it was.
    template <class Page> void check(const char* base, const Case& c)
    {
        Page page = pageFrom<Page>(base);
        for (const Change& change : c.changes)
            apply(page, change);
        const QString before = page.toJson();
        newLog();
        EXPECT_EQ(page.validate(), c.valid) << c.label;
        const QByteArray log = newLog();
        EXPECT_TRUE(logged(log, c.logged)) << c.label << "\n" << log.toStdString();
        if (!c.notLogged.isEmpty()) {
            EXPECT_FALSE(log.contains(c.notLogged)) << c.label << "\n" << log.toStdString();
        }
        EXPECT_EQ(page.toJson(), before) << c.label;
    }

    // What was logged since the last call.
    QByteArray newLog()
    {
        const QByteArray all = logText();
        const QByteArray fresh = all.mid(m_seen);
        m_seen = all.size();
        return fresh;
    }

    int m_seen = 0;
};

const char* const kMainPage = R"({"PollingIntervalInMinutes": 60, "StagingDirectory": "/tmp/stagingdirectory",
    "Mode": "OnDemand", "OperationRequestor": "OS Administrator", "ServiceState": "Running"})";

const char* const kSettingsPage = R"({"UriBaseline": "None", "AdditionalBaseline": "None", "RequestStatus": "Idle",
    "OperationMode": "Online", "RebootAllowed": false,
    "RebootOptions": {"Action": "IfNeeded", "DelaySeconds": 60, "RebootMessage": "Rebooting this server"}})";

}  // namespace

TEST_F(PageChecksTest, MainPage)
{
    const QString polling = QStringLiteral("PollingIntervalInMinutes");
    const Case cases[] = {
        {"defaults", {}, true, "", "Unable"},
        {"polling 2", {{polling, qlonglong(2)}}, true, "", ""},
        {"polling 1440", {{polling, qlonglong(1440)}}, true, "", ""},
        {"polling 1", {{polling, qlonglong(1)}}, false, "[INFO] :: PollingIntervalInMinutes value 1 is invalid", ""},
        {"polling 1441", {{polling, qlonglong(1441)}}, false, "PollingIntervalInMinutes value 1441 is invalid", ""},
        // An int read would wrap this to 2.
        {"polling 2^32+2", {{polling, qlonglong(4294967298LL)}}, false, "value 4294967298 is invalid", ""},
        {"polling real 30.0", {{polling, 30.0}}, true, "", ""},
        {"polling NaN", {{polling, std::nan("")}}, false, "PollingIntervalInMinutes value nan is invalid", ""},
        {"polling inf", {{polling, std::numeric_limits<double>::infinity()}}, false, "value inf is invalid", ""},
        {"polling text", {{polling, "ten"}}, false, "PollingIntervalInMinutes value 0 is invalid", ""},
        {"polling missing",
         {{polling, QVariant()}},
         false,
         "[INFO] :: Unable to find polling interval in orv settings namespace",
         ""},
        {"polling a record", {{polling, record(R"({"a":1})")}}, false, "Unable to find polling interval", ""},
        {"staging empty", {{"StagingDirectory", ""}}, false, "[INFO] :: Staging directory value  is invalid", ""},
        {"staging missing",
         {{"StagingDirectory", QVariant()}},
         false,
         "Unable to find Staging directory in orv settings namespace",
         ""},
        {"mode any case", {{"Mode", "autodeployREBOOT"}}, true, "", ""},
        {"mode unknown", {{"Mode", "Auto"}}, false, "[INFO] :: Mode value Auto is invalid", ""},
        {"mode missing", {{"Mode", QVariant()}}, false, "Unable to find mode in orv namespace", ""},
        {"requestor lower case", {{"OperationRequestor", "os administrator"}}, true, "", ""},
        {"requestor ZQTeramis", {{"OperationRequestor", "ZQTERAMIS"}}, true, "", ""},
        {"requestor Sondrel", {{"OperationRequestor", "sondrel"}}, true, "", ""},
        {"requestor empty", {{"OperationRequestor", ""}}, false, "[ERROR] :: OperationRequestor value  is invalid", ""},
        {"requestor missing",
         {{"OperationRequestor", QVariant()}},
         false,
         "[ERROR] :: Unable to find OperationRequestor in zqorv namespace",
         ""},
    };
    for (const Case& c : cases)
        check<CZQToolsNS>(kMainPage, c);
}

TEST_F(PageChecksTest, MainPageRunsEveryCheck)
{
    CZQToolsNS page;
    EXPECT_FALSE(page.validate());
    const QByteArray log = newLog();
    for (const char* line : {"Unable to find polling interval", "Unable to find Staging directory",
                             "Unable to find mode", "Unable to find OperationRequestor"})
        EXPECT_TRUE(log.contains(line)) << line;
}

TEST_F(PageChecksTest, SettingsPage)
{
    const QString longest(256, QLatin1Char('m'));
    const Case cases[] = {
        {"defaults", {}, true, "", "Unable"},
        {"https upper case", {{"UriBaseline", "HTTPS://HOST/SPP/IMAGE.ISO"}}, true, "", ""},
        {"http with credentials", {{"UriBaseline", "http://user:pw@host/a.iso"}}, true, "", ""},
        {"none any case", {{"UriBaseline", "NONE"}, {"AdditionalBaseline", "none"}}, true, "", ""},
        {"other scheme, masked",
         {{"UriBaseline", "ftp://admin:secret@host/a.iso"}},
         false,
         "[INFO] :: Baseline uri value ftp://<********>host/a.iso is invalid",
         "secret"},
        {"not an iso", {{"UriBaseline", "https://host/a.img"}}, false, "Baseline uri value https://host/a.img", ""},
        {"iso with credentials but no image ending",
         {{"UriBaseline", "https://root:pa55@host/a.iso.txt"}},
         false,
         "Baseline uri value https://<********>host/a.iso.txt is invalid",
         "pa55"},
        {"uri empty", {{"UriBaseline", ""}}, false, "Baseline uri value  is invalid", ""},
        {"uri missing",
         {{"UriBaseline", QVariant()}},
         false,
         "Unable to find Baseline uri in orv settings namespace",
         ""},
        {"additional masked",
         {{"AdditionalBaseline", "sftp://u:hidden@h/x.iso"}},
         false,
         "Additional Baseline uri value sftp://<********>h/x.iso is invalid",
         "hidden"},
        {"additional missing",
         {{"AdditionalBaseline", QVariant()}},
         false,
         "Unable to find Additional Baseline uri in orv settings namespace",
         ""},
        {"idle lower case", {{"RequestStatus", "idle"}}, true, "", ""},
        {"pending reboot lower case", {{"RequestStatus", "installedpendingreboot"}}, true, "", ""},
        {"request done", {{"RequestStatus", "Done"}}, false, "Request Status value Done is invalid", ""},
        // The management product's spelling is not one of the agent's states.
        {"activation failed",
         {{"RequestStatus", "ActivationFailed"}},
         false,
         "Request Status value ActivationFailed is invalid",
         ""},
        {"uninitialized", {{"RequestStatus", "Uninitialized"}}, false, "Request Status value Uninitialized", ""},
        {"request missing",
         {{"RequestStatus", QVariant()}},
         false,
         "Unable to find request status in orv settings namespace",
         ""},
        {"offline lower case", {{"OperationMode", "offline"}}, true, "", ""},
        {"mode away", {{"OperationMode", "Away"}}, false, "Operation Mode value Away is invalid", ""},
        {"mode missing",
         {{"OperationMode", QVariant()}},
         false,
         "Unable to find Operation Mode in orv settings namespace",
         ""},
        {"reboot options missing",
         {{"RebootOptions", QVariant()}},
         false,
         "Unable to find reboot options in orv settings namespace",
         "reboot delay"},
        {"reboot options a text",
         {{"RebootOptions", "IfNeeded"}},
         false,
         "Unable to find reboot options in orv settings namespace",
         "reboot action"},
        {"action yes", {{"RebootOptions/Action", "Yes"}}, true, "", ""},
        {"action never lower case", {{"RebootOptions/Action", "never"}}, true, "", ""},
        {"action maybe", {{"RebootOptions/Action", "Maybe"}}, false, "Reboot action value Maybe is invalid", ""},
        {"action missing",
         {{"RebootOptions/Action", QVariant()}},
         false,
         "Unable to find reboot action in orv settings namespace",
         ""},
        {"delay 3600", {{"RebootOptions/DelaySeconds", qlonglong(3600)}}, true, "", ""},
        {"delay 59", {{"RebootOptions/DelaySeconds", qlonglong(59)}}, false, "Reboot delay value 59 is invalid", ""},
        {"delay 3601",
         {{"RebootOptions/DelaySeconds", qlonglong(3601)}},
         false,
         "Reboot delay value 3601 is invalid",
         ""},
        {"delay missing",
         {{"RebootOptions/DelaySeconds", QVariant()}},
         false,
         "Unable to find reboot delay in orv settings namespace",
         ""},
        {"message 256", {{"RebootOptions/RebootMessage", longest}}, true, "", ""},
        {"message 257", {{"RebootOptions/RebootMessage", longest + "m"}}, false, "Reboot message value mmmm", ""},
        {"message missing",
         {{"RebootOptions/RebootMessage", QVariant()}},
         false,
         "Unable to find reboot message in orv settings namespace",
         ""},
        {"reboot allowed missing",
         {{"RebootAllowed", QVariant()}},
         false,
         "Unable to find reboot allowed flag in orv settings namespace",
         ""},
        {"reboot allowed a record",
         {{"RebootAllowed", record(R"({"a":true})")}},
         false,
         "Unable to find reboot allowed flag",
         ""},
    };
    for (const Case& c : cases)
        check<CZQToolsSettingsNS>(kSettingsPage, c);
}

TEST_F(PageChecksTest, SettingsPageWithoutRebootOptionsLogsOnlyThatOfThem)
{
    CZQToolsSettingsNS page = pageFrom<CZQToolsSettingsNS>(kSettingsPage);
    page.removeMember("RebootOptions");
    newLog();
    EXPECT_FALSE(page.validate());
    const QByteArray log = newLog();
    EXPECT_EQ(log.count("Unable to find"), 1) << log.toStdString();
    EXPECT_EQ(log.count("[INFO]"), 1) << log.toStdString();
}

namespace {

QByteArray task(const char* type, const char* extra, const char* state)
{
    return QByteArray(R"({"Properties": {"BaselineSettings": {"Type": ")") + type + "\"" + extra +
           R"(, "SourceUri": "http://h/a.iso"}, "TaskResults": {"TaskState": ")" + state + R"(", "MessageID": ""}}})";
}

const QByteArray kBios = task("bios", R"(, "ProgramName": "biosconf", "Order": 1)", "Pending");

}  // namespace

TEST_F(PageChecksTest, TaskSettings)
{
    const struct {
        const char* label;
        QByteArray entries;  // the "TaskSettings" array's text; null for none
        bool valid;
        QByteArray logged;
    } cases[] = {
        {"one bios task", "[" + kBios + "]", true, ""},
        {"bios upper case", "[" + task("BIOS", R"(, "ProgramName": "p", "Order": 2)", "Running") + "]", true, ""},
        {"bios without program", "[" + task("BIOS", R"(, "ProgramName": "", "Order": 1)", "Pending") + "]", false,
         "[ERROR] :: Error in ProgramName value  read from zqserversettings/tasksettings namespace is invalid"},
        {"storage without order", "[" + task("storage", R"(, "ProgramName": "raid")", "Pending") + "]", false,
         "[ERROR] :: Error in Order value"},
        {"other type without program or order", "[" + task("network", "", "Idle") + "]", true, ""},
        {"task state lower case", "[" + task("bios", R"(, "ProgramName": "p", "Order": 1)", "running") + "]", false,
         "[ERROR] :: TaskSate value running read from zqserversettings/tasksettings namespace is invalid"},
        {"failing entry before a passing one", "[" + task("bios", R"(, "Order": 1)", "Pending") + ", " + kBios + "]",
         false, "Error in ProgramName value"},
        {"entry without Properties before a passing one", "[{\"Other\": 1}, " + kBios + "]", false,
         "[WARN] :: Unable to read Properties from zqserversettings/tasksettings namespace"},
        {"entry without BaselineSettings", R"([{"Properties": {"TaskResults": {"TaskState": "Idle"}}}])", false,
         "Unable to read BaselineSettings from zqserversettings/tasksettings namespace"},
        {"entry without Type", R"([{"Properties": {"BaselineSettings": {}, "TaskResults": {}}}])", false, ""},
        {"entry without TaskResults", R"([{"Properties": {"BaselineSettings": {"Type": "x"}}}])", false,
         "Unable to read TaskResults from zqserversettings/tasksettings namespace"},
        {"entry without TaskState",
         R"([{"Properties": {"BaselineSettings": {"Type": "x"}, "TaskResults": {"MessageID": ""}}}])", false,
         "Unable to read TaskSate from zqserversettings/tasksettings namespace"},
        // No tasks is a list too: the agent's copy must be emptied as well.
        {"no tasks", "[]", true, ""},
        {"a list of texts", R"(["bios"])", false, "Unable to read TaskSettings"},
        {"missing", QByteArray(), false, "[WARN] :: Unable to read TaskSettings from zqserversettings/tasksettings"},
    };
    for (const auto& c : cases) {
        const QByteArray json =
            c.entries.isNull() ? QByteArray(R"({"Name": "t"})") : QByteArray(R"({"TaskSettings": )") + c.entries + "}";
        CTRTaskSettingsNS page = pageFrom<CTRTaskSettingsNS>(json.constData());
        newLog();
        EXPECT_EQ(page.validate(), c.valid) << c.label;
        const QByteArray log = newLog();
        EXPECT_TRUE(logged(log, c.logged)) << c.label << "\n" << log.toStdString();
    }
}

TEST_F(PageChecksTest, BaselineSettingsMembers)
{
    const struct {
        const char* label;
        const char* page;
        int result;
        QList<QByteArray> logged;
    } cases[] = {
        {"every known member",
         R"({"ApplianceUri": "https://app", "BaselineUri": "http://h/a.iso", "BaselineUriTimestamp": "t",
             "ForceInstall": false, "InstallSchedule": {"Any": 1}, "InstallType": "FirmwareOnly",
             "EnableVmoQueuedUpdates": true, "Modified": "m", "Name": "n", "Type": "T", "@odata.type": "#x",
             "InstallState": {"State": "Staged", "MessageID": "", "AdditionalMessageIDs": [],
                              "InstalledStateTimestamp": "", "InstallOrStageOccurredViaMode": "None"}})",
         0,
         {"member=InstallState", "installStateMember=State", "osSettingsStateStr=Staged, ok=true",
          "installType=FirmwareOnly, ok=true"}},
        {"only an unknown member", "{\"x\":1}", 1, {"ORV cannot understand member x on zqserversettings"}},
        {"unknown member",
         R"({"Name": "n", "Extra": 1})",
         1,
         {"[ERROR] :: ORV cannot understand member Extra on zqserversettings"}},
        {"known member in lower case", R"({"baselineuri": "x", "@ODATA.TYPE": "y", "installstate": {}})", 0, {}},
        {"force as text", R"({"ForceInstall": "true"})", 1, {"ORV cannot understand member ForceInstall"}},
        {"force as bool, lower-case name", R"({"forceinstall": true})", 0, {}},
        {"state ActivateFailed",
         R"({"InstallState": {"State": "ActivateFailed"}})",
         1,
         {"osSettingsStateStr=ActivateFailed, ok=true", "ORV cannot understand member InstallState on"}},
        {"state ActivationFailed", R"({"InstallState": {"State": "ActivationFailed"}})", 0, {}},
        {"state lower case", R"({"InstallState": {"State": "activated"}})", 0, {}},
        {"state uninitialized", R"({"InstallState": {"State": "Uninitialized"}})", 0, {}},
        {"state a record", R"({"InstallState": {"State": {"Value": "Staged"}}})", 1, {"ok=false"}},
        {"install state member outside its five",
         R"({"InstallState": {"State": "Pending", "Progress": 5}})",
         1,
         {"[ERROR] :: ORV cannot understand member Progress in InstallState on zqserversettings",
          "[ERROR] :: ORV cannot understand member InstallState on zqserversettings"}},
        {"install state a text", R"({"InstallState": "Pending"})", 1, {"cannot understand member InstallState"}},
        {"install type lower case", R"({"InstallType": "firmwareonlyoffline"})", 0, {}},
        {"install type unknown",
         R"({"InstallType": "Everything"})",
         1,
         {"installType=Everything, ok=true", "cannot understand member InstallType on"}},
        {"install type a number", R"({"InstallType": 3})", 1, {"installType=3"}},
    };
    for (const auto& c : cases) {
        const COperatingSystemSettingsNS page = pageFrom<COperatingSystemSettingsNS>(c.page);
        newLog();
        EXPECT_EQ(COperatingSystemSettingsNS::validateMembers(page), c.result) << c.label;
        const QByteArray log = newLog();
        for (const QByteArray& line : c.logged)
            EXPECT_TRUE(logged(log, line)) << c.label << ": " << line.toStdString() << "\n" << log.toStdString();
    }
    EXPECT_EQ(COperatingSystemSettingsNS::validateMembers(COperatingSystemSettingsNS()), 0);
}
