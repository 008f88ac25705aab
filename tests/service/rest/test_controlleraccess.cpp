// The controller access check through the fake host package tool, the
// daemon wrapper's pid file and the simulator's firmware and security state;
// the certificate-login settings, the controller's date and time and the
// connection probe, each against the simulator through the real library.
#include "ctlcryptofixtures.h"
#include "pagetest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

// Both the file and its folder matter to the check. servicePidFile sets up three states from this
// path: file present, file absent in an existing folder, and no folder at all.
constexpr const char* kPidFile = "/var/run/vmware/daemon-orv-orv.pid";
constexpr const char* kCertificateSettings = "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/";

// These texts are compared whole with the exception's message, so a changed word in the check
// needs the same change here. The last two end in the same advice and differ only in how they
// begin.
const char* const kOldFirmware = "Current Vmo version is less than v2.30. Upgrade Vmo firmware to v2.30 or higher";
const char* const kNoDriver =
    "Vmo Channel Interface Driver is not installed; ORV cannot function with out Vmo Channel Interface Driver";
const char* const kLegacy = "Unable to read Vmo version details. Ensure that Vmo version is v2.30 or higher";
const char* const kNotRunning = "ORV service is not running. Execute '/etc/init.d/orv restart' and retry the command.";
const char* const kHigherSecurity =
    "Vmo is in a higher security mode. ORV needs credentials to communicate with Vmo. Use orv -set "
    "vmousername=<username> to set the Vmo credentials (the password is asked for). If Vmo is in CAC mode, then use "
    "orv -addcertificate <path_to_certificate_file> to set the certificate details";
const char* const kCommunication =
    "Communication to Vmo failed. If Vmo is configured in any of the higher security modes, then use orv -set "
    "vmousername=<username> to set the Vmo credentials (the password is asked for). If Vmo is in CAC mode, then use "
    "orv -addcertificate <path_to_certificate_file> to set the certificate details";

// Turns the outcome of the check into a string, so one comparison covers both the text and the
// fact that it threw. Only std::runtime_error is caught; another exception type escapes and fails
// the test by itself.
std::string accessText(CKOXAdapter& adapter)
{
    try {
        adapter.checkVmoAccess();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // Equals none of the texts above, so a check that returns normally fails every comparison made
    // here.
    return "<returned>";
}

// The pid file of the host's service manager, in its folder; without the
// folder the host keeps none.
void servicePidFile(bool exists, bool folder = true)
{
    // An ASSERT in a helper leaves only the helper. The calling test goes on after a failure here,
    // although it is marked as failed.
    if (exists)
        ASSERT_TRUE(orvtest::writeTextFile(QString::fromLatin1(kPidFile), "4242\n"));
    else
        QFile::remove(QString::fromLatin1(kPidFile));
    // mkpath also succeeds for a folder that is already there, so calls may be repeated. The other
    // branch removes the folder with everything in it, which is why it comes after the file has
    // been handled.
    if (folder)
        ASSERT_TRUE(QDir().mkpath(QFileInfo(QString::fromLatin1(kPidFile)).absolutePath()));
    else
        ASSERT_TRUE(QDir(QFileInfo(QString::fromLatin1(kPidFile)).absolutePath()).removeRecursively());
}

// Holds the knobs for the early checks: firmware version and driver package. The pid file has its
// own free function because the secure fixture's tests turn it as well.
class AccessTest : public orvtest::PageTest
{
protected:
    void TearDown() override
    {
        // The fake answer outlives a test that stopped early, so it is cleared here before the
        // base class tears down; otherwise the next test would start with the driver missing.
        orvtest::clearFakeAnswer(QStringLiteral("esxcli"));
        PageTest::TearDown();
    }
    void firmware(int major, int minor)
    {
        Json::Value state;
        state["fw_major"] = major;
        state["fw_minor"] = minor;
        sim->setState(state);
    }
    // Installed is the fake tool's default answer, so true only clears the override. False makes
    // the tool fail with status 1 and an error text.
    static void driverInstalled(bool installed)
    {
        if (installed)
            orvtest::clearFakeAnswer(QStringLiteral("esxcli"));
        else
            orvtest::setFakeAnswer(QStringLiteral("esxcli"), QString(), 1, QStringLiteral("vmo is not installed"));
    }
};

class SecureAccessTest : public AccessTest
{
protected:
    // Replaces the base's SetUp instead of calling it, because the simulator has to start in its
    // secure state. The test authority is trusted before that start.
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        ASSERT_TRUE(orvtest::trustTestCaForController()) << "fixtures";
        startWith(R"({"state": )" + orvtest::secureControllerState("rsa2048") + "}");
    }
    void securityState(int value)
    {
        Json::Value state;
        state["security_state"] = value;
        sim->setState(state);
    }
};

}  // namespace

// Each check wins over every later one, whatever else is wrong.
TEST_F(AccessTest, TheFirstCheckThatAppliesGivesItsText)
{
    auto redfish = makeAdapter(true);
    auto legacy = makeAdapter(false);

    // Everything is wrong at once: version 2.20, no driver, no pid file. Each later step repairs
    // only the fault just reported, so the text that follows shows which check comes next.
    firmware(2, 20);
    driverInstalled(false);
    servicePidFile(false);
    EXPECT_EQ(accessText(*redfish), kOldFirmware);
    EXPECT_EQ(accessText(*legacy), kOldFirmware);

    // 2.30 is the limit itself and has to pass; only versions below it give the firmware text.
    firmware(2, 30);
    EXPECT_EQ(accessText(*legacy), kNoDriver);
    EXPECT_EQ(accessText(*redfish), kNoDriver);
    EXPECT_EQ(orvtest::toolJournal().last(), (QStringList{"esxcli", "software", "vib", "get", "-n", "vmo"}));

    driverInstalled(true);
    // The pid file is still absent here, yet the legacy adapter gives its own text. It gives the
    // same one once the file exists, so that check precedes the pid file.
    EXPECT_EQ(accessText(*legacy), kLegacy);
    EXPECT_EQ(accessText(*redfish), kNotRunning);
    // A host without the service manager's folder keeps no pid file: its
    // absence says nothing, and the controller's advice follows.
    servicePidFile(false, false);
    EXPECT_EQ(accessText(*redfish), kCommunication);

    servicePidFile(true);
    EXPECT_EQ(accessText(*legacy), kLegacy);
    // Below generation 5 the controller is always in production.
    EXPECT_EQ(accessText(*redfish), kCommunication);

    // A firmware version that cannot be read leads on to the next check.
    sim->armFault(R"({"kind": "error", "command": 2, "count": 1})");
    // The fault fires once and is used up by the version read. Driver and pid file are in order by
    // now, so the last text appears instead of the firmware one.
    EXPECT_EQ(accessText(*redfish), kCommunication);
    // The checks ask the controller no REST question.
    EXPECT_TRUE(requests().empty());
}

TEST_F(SecureAccessTest, TheSecurityStateDecidesTheLastTwo)
{
    auto adapter = makeAdapter(true);
    // With the pid file in place the check runs on to the security state, which alone varies in
    // the next steps.
    servicePidFile(true);
    securityState(4);
    EXPECT_EQ(accessText(*adapter), kHigherSecurity);
    securityState(6);
    EXPECT_EQ(accessText(*adapter), kHigherSecurity);
    securityState(3);
    EXPECT_EQ(accessText(*adapter), kCommunication);
    // Unknown: as when it cannot be read.
    securityState(9);
    EXPECT_EQ(accessText(*adapter), kCommunication);
    // The service's pid file is looked at before the security state, where
    // the host keeps one.
    servicePidFile(false);
    // State 4 alone would give the higher security text, so the service text below proves which
    // check comes first.
    securityState(4);
    EXPECT_EQ(accessText(*adapter), kNotRunning);
    servicePidFile(false, false);
    EXPECT_EQ(accessText(*adapter), kHigherSecurity);
}

TEST_F(AccessTest, NoTextPutsThePasswordOnACommandLine)
{
    // This looks at the constants only. It speaks for the check itself because the tests above
    // compare the thrown messages with these same constants.
    for (const char* text : {kOldFirmware, kNoDriver, kLegacy, kNotRunning, kHigherSecurity, kCommunication}) {
        EXPECT_EQ(std::string(text).find("vmopassword"), std::string::npos) << text;
        EXPECT_EQ(std::string(text).find("<password>"), std::string::npos) << text;
    }
}

TEST_F(AccessTest, CertificateLoginSettings)
{
    struct Case {
        const char* what;
        // A string value is served as the raw body, which is how the malformed answers are made. A
        // missing resource gives 71, an unusable body 1.
        Json::Value resource;  // null: 404
        int result;
        // The values after the call. On the failure rows they are true because both outputs start
        // as true and must stay untouched.
        bool login, strict;
    } const cases[] = {
        {"both on", orvtest::parseJson(R"({"CertificateLoginEnabled": true, "StrictCACModeEnabled": true})"), 0, true,
         true},
        {"strict missing", orvtest::parseJson(R"({"CertificateLoginEnabled": true})"), 0, true, false},
        {"both off", orvtest::parseJson(R"({"CertificateLoginEnabled": false, "StrictCACModeEnabled": false})"), 0,
         false, false},
        {"not bools", orvtest::parseJson(R"({"CertificateLoginEnabled": "true", "StrictCACModeEnabled": 1})"), 0, false,
         false},
        {"not objects", orvtest::parseJson(R"({"CertificateLoginEnabled": {"x": 1}, "StrictCACModeEnabled": [true]})"),
         0, false, false},
        {"missing resource", Json::Value(), 71, true, true},
        {"not JSON", Json::Value("{this is not"), 1, true, true},
        {"an array", Json::Value(R"([{"CertificateLoginEnabled": true}])"), 1, true, true},
    };
    for (const bool isRedfish : {true, false}) {
        auto adapter = makeAdapter(isRedfish);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (isRedfish ? " (Redfish)" : " (legacy)"));
            Json::Value facts;
            facts["certificate_authentication"] = c.resource;
            sim->setManagerFacts(facts);
            clearJournal();
            // Outputs that a failure must not touch.
            bool login = true;
            bool strict = true;
            // A success writes both outputs: with the strict member missing, strict goes in as
            // true and comes out false. Members of another type, such as the text "true" or the
            // number 1, also read as false.
            EXPECT_EQ(adapter->getCertificateAuthenticationSettings(login, strict), c.result);
            EXPECT_EQ(login, c.login);
            EXPECT_EQ(strict, c.strict);
            // The same resource on both trees.
            ASSERT_FALSE(journalLines().empty());
            EXPECT_EQ(journalLines().front(), std::string("GET ") + kCertificateSettings);
        }
    }
    // The pair 1 and 0 belongs to the row whose strict member is missing, so the log shows the
    // values read and not the ones passed in.
    EXPECT_NE(logText().indexOf("isCertificateLoginEnabled is - 1 and isStrictCACModeEnabled is - 0"), -1);
}

TEST_F(AccessTest, ControllerDateAndTime)
{
    struct Case {
        const char* what;
        Json::Value resource;
        // The text is handed on unchanged, offset included. An empty result has two meanings that
        // only the log tells apart: no usable member, or no readable resource.
        const char* expected;
        bool failure;  // "Unable to get VMO Time at this moment." logged
    } const cases[] = {
        {"a text", orvtest::parseJson(R"({"DateTime": "2026-12-21T12:00:00+01:00"})"), "2026-12-21T12:00:00+01:00",
         false},
        {"missing", orvtest::parseJson(R"({"DateTimeLocalOffset": "+01:00"})"), "", false},
        {"a number", orvtest::parseJson(R"({"DateTime": 1766318400})"), "", false},
        {"null", orvtest::parseJson(R"({"DateTime": null})"), "", false},
        {"an object", orvtest::parseJson(R"({"DateTime": {"Date": "2026-12-21"}})"), "", false},
        {"no resource", Json::Value(), "", true},
        {"not JSON", Json::Value("DateTime: today"), "", true},
    };
    for (const bool isRedfish : {true, false}) {
        auto adapter = makeAdapter(isRedfish);
        const std::string uri = isRedfish ? "/redfish/v1/Managers/1/DateTime/" : "/rest/v1/Managers/1/DateTime";
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (isRedfish ? " (Redfish)" : " (legacy)"));
            Json::Value facts;
            facts["datetime"] = c.resource;
            sim->setManagerFacts(facts);
            clearJournal();
            // The log keeps growing over the cases, so only the difference counts: one new message
            // on a failure, none otherwise.
            const int before = logText().count("Unable to get VMO Time at this moment.");
            EXPECT_EQ(adapter->getVmoDateTime(), QString::fromLatin1(c.expected));
            EXPECT_EQ(logText().count("Unable to get VMO Time at this moment.") - before, c.failure ? 1 : 0);
            ASSERT_FALSE(journalLines().empty());
            EXPECT_EQ(journalLines().front(), "GET " + uri);
        }
    }
}

TEST_F(AccessTest, TheConnectionProbe)
{
    for (const bool isRedfish : {true, false}) {
        SCOPED_TRACE(isRedfish);
        auto adapter = makeAdapter(isRedfish);
        const std::string managers = isRedfish ? "/redfish/v1/Managers/" : "/rest/v1/Managers";
        clearJournal();
        EXPECT_TRUE(adapter->testConnection());
        // The whole journal is compared, not just its first line: a successful probe is a single
        // GET.
        EXPECT_EQ(journalLines(), std::vector<std::string>{"GET " + managers});
        // Every attempt is answered with 500, since one bad answer could be made good by a retry.
        answerEveryAttempt("GET", managers, answer(500, "{}"));
        EXPECT_FALSE(adapter->testConnection());
        // Refused credentials: the session wrapper's second try is refused too.
        script("GET", managers, {answer(401, "{}"), answer(401, "{}")});
        EXPECT_FALSE(adapter->testConnection());
    }
}
