// VERIFY against the simulator, the fake engine of either naming and the
// boot time of the fake esxcli: the reboot detection, the engine check and
// its verdicts, the forced way, the refusals, and "Verify" never left
// "verifying" when a run ends early.
#include "verifytest.h"

#include "deploy/verifycommandexecutor.h"
#include "orv/updateengineconstants.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

using orvtest::parseJson;
using RebootSeen = CVerifyCommandExecutor::RebootSeen;

class VerifyCommandTest : public orvtest::VerifyTest
{};

// One verification from a fresh deploy: the engine, what the host's boot
// time and the verification dry run say, a step of the test's own; what it
// ends with.
struct VerdictCase {
    const char* label;
    bool debranded;
    qint64 bootAfter;  // seconds after the recorded boot time
    QStringList pending;  // what the verification dry run lists
    std::function<void()> before;
    int result;
    const char* state;
    const char* messageId;
    const char* verify;  // "Verify" afterwards
    const char* printed;
};

}  // namespace

// The verdicts after a detected reboot and without one. A SATA driver list
// and the agent's own older package are what the engine's skips leave
// empty: nothing is pending.
TEST_F(VerifyCommandTest, EachVerdictByItsFixture)
{
    const QString sata1 = kDqmSataDriverPackages.at(0);
    const QString sata2 = kDqmSataDriverPackages.at(4);
    const VerdictCase cases[] = {
        {"branded engine: the staged files decide",
         false,
         3600,
         {},
         nullptr,
         33,
         "Activated",
         "Success",
         "noVerify",
         "Verification successful"},
        {"debranded engine, nothing left to install",
         true,
         3600,
         {},
         nullptr,
         33,
         "Activated",
         "Success",
         "noVerify",
         "Verification successful"},
        {"debranded engine, versions not in effect",
         true,
         3600,
         {"nicfw.zip", "bios.fwpkg"},
         nullptr,
         73,
         "ActivateFailed",
         "ActivationFailed",
         "noVerify",
         "Verification failed"},
        {"several SATA drivers count as one",
         true,
         3600,
         {sata1, sata2},
         nullptr,
         33,
         "Activated",
         "Success",
         "noVerify",
         "Verification successful"},
        {"the agent's own older package alone",
         true,
         3600,
         {"orv-2.0.0.rpm"},
         nullptr,
         33,
         "Activated",
         "Success",
         "noVerify",
         "Verification successful"},
        {"engine program missing",
         false,
         3600,
         {},
         [this] { QFile::remove(engine->programPath()); },
         75,
         "ActivateFailed",
         "ActivationFailedDueToMissingFiles",
         "noVerify",
         ""},
        {"staged component missing",
         true,
         3600,
         {},
         [] { QFile::remove(kStage + QStringLiteral("/nicfw.zip")); },
         75,
         "ActivateFailed",
         "ActivationFailedDueToMissingFiles",
         "noVerify",
         ""},
        {"inventory without ComponentInventory",
         false,
         3600,
         {},
         [this] {
             Json::Value page = agentPage("systeminventory");
             page.removeMember("ComponentInventory");
             sim->setAgentPage("redfish", "systeminventory", page);
         },
         75,
         "ActivateFailed",
         "ActivationFailedDueToMissingFiles",
         "noVerify",
         ""},
        {"no reboot: booted at the recorded time",
         true,
         0,
         {},
         nullptr,
         1,
         "InstalledPendingReboot",
         "",
         "autoVerify",
         "Requires reboot to activate some of the components. Use -activate command to reboot"},
        {"booted before the recorded time",
         true,
         -3600,
         {},
         nullptr,
         1,
         "InstalledPendingReboot",
         "RebootDetectionFailed",
         "autoVerify",
         "Requires reboot"},
        {"recorded boot time that does not parse",
         true,
         3600,
         {},
         [this] {
             Json::Value main = agentPage("");
             main["LastBootUptime"] = "2026-13-45";
             sim->setAgentPage("redfish", "", main);
         },
         1,
         "InstalledPendingReboot",
         "",
         "autoVerify",
         "Requires reboot"},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.label);
        deployed(c.debranded);
        verificationNeeds(c.pending);
        orvtest::setBootTime(kRecordedBoot + c.bootAfter);
        if (c.before) {
            c.before();
            kox->reloadNamespaces(true, true, true, true);
            kox->invalidateNamespace(kNsSystemInventory);
        }
        const std::string messageBefore = settingsMember("MessageID");
        EXPECT_EQ(verify(), c.result) << printed << log.toStdString();
        EXPECT_EQ(settingsMember("RequestStatus"), c.state);
        EXPECT_EQ(settingsMember("MessageID"), *c.messageId ? std::string(c.messageId) : messageBefore);
        EXPECT_EQ(mainMember("Verify"), c.verify);
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        // The engine verifies only where it ran and then only in its newer
        // naming.
        const bool checked = c.result != 1;
        EXPECT_EQ(engine->runs().isEmpty(), !(checked && c.debranded && c.result != 75)) << engine->runs().size();
        EXPECT_EQ(mainMember("ORVCompName"), "");
        if (c.result == 33) {
            const Json::Value inventory = agentPage("systeminventory");
            EXPECT_EQ(inventory["NodeStatus"].asString(), "Success");
            // Nothing the engine left pending waits any longer.
            EXPECT_EQ(inventory["ComponentInventory"][0]["DeploymentResult"].asString(), "Success");
            EXPECT_LE(bootSkew(mainMember("LastBootUptime"), kRecordedBoot + c.bootAfter), 1)
                << mainMember("LastBootUptime");
        }
        if (c.result == 73) {
            const Json::Value ids = agentPage("settings")["AdditionalMessageIDs"];
            bool named = false;
            for (const Json::Value& id : ids)
                if (id["MessageID"].asString().find("ActivationFailedDetail") != std::string::npos)
                    named = id["MessageArgs"][0].asString() == "nicfw.zip,bios.fwpkg";
            EXPECT_TRUE(named) << ids.toStyledString();
        }
    }
}

// The margin of the reboot detection: more than 5 s either way decides.
TEST(VerifyBootTimes, FiveSecondsEitherWayIsNoReboot)
{
    const QDateTime recorded = QDateTime::fromSecsSinceEpoch(1780000000);
    const struct {
        qint64 after;
        RebootSeen seen;
    } cases[] = {{5, RebootSeen::NotRebooted},
                 {6, RebootSeen::Rebooted},
                 {-5, RebootSeen::NotRebooted},
                 {-6, RebootSeen::DetectionFailed},
                 {0, RebootSeen::NotRebooted}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        EXPECT_EQ(CVerifyCommandExecutor::compareBootTimes(recorded, recorded.addSecs(c.after)), c.seen);
    }
    // An unreadable time on either side sees no reboot.
    EXPECT_EQ(CVerifyCommandExecutor::compareBootTimes(QDateTime(), recorded), RebootSeen::NotRebooted);
    EXPECT_EQ(CVerifyCommandExecutor::compareBootTimes(recorded, QDateTime()), RebootSeen::NotRebooted);
}

// A failed uptime query is no reboot seen: "Verify" goes back.
TEST_F(VerifyCommandTest, AFailedUptimeQuerySeesNoReboot)
{
    deployed(true);
    orvtest::setFakeAnswer(QStringLiteral("esxcli"), QStringLiteral("error"), 1);
    EXPECT_EQ(verify(), 1) << log.toStdString();
    EXPECT_EQ(mainMember("Verify"), "autoVerify");
    EXPECT_EQ(settingsMember("RequestStatus"), "InstalledPendingReboot");
    EXPECT_TRUE(engine->runs().isEmpty());
}

// The forced way activates without the engine and ends the verification.
TEST_F(VerifyCommandTest, ForceActivatesWithoutTheEngine)
{
    deployed(true);
    EXPECT_EQ(verify(true), 33) << log.toStdString();
    EXPECT_EQ(settingsMember("RequestStatus"), "Activated");
    EXPECT_EQ(mainMember("Verify"), "noVerify");
    EXPECT_NE(printed.find("Force Verification successful"), std::string::npos);
    EXPECT_TRUE(engine->runs().isEmpty());
    EXPECT_TRUE(engine->calls().isEmpty());

    // The request state that cannot be written: no verdict.
    deployed(true);
    failRequests("PATCH", kSettings, serverError(), 100);
    EXPECT_EQ(verify(true), 1) << log.toStdString();
}

// Refused before anything is written: "Verify" and the request state in any
// letter case. A request already activated gives 33 and changes nothing.
TEST_F(VerifyCommandTest, RefusalsWriteNothing)
{
    const struct {
        const char* verify;
        const char* status;
        int result;
        const char* printed;
    } cases[] = {
        {"NOVERIFY", "InstalledPendingReboot", 14,
         "Verify command is not allowed as verification is already performed"},
        {"Verifying", "Activating", 14, "Verify command is not allowed when verification is in progress"},
        {"autoVerify", "Staged", 14, "Current deploy status is Staged. Verify command is not allowed"},
        {"autoVerify", "activated", 33, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verify);
        deployed(false, c.status);
        Json::Value main = agentPage("");
        main["Verify"] = c.verify;
        sim->setAgentPage("redfish", "", main);
        kox->reloadNamespaces(true, true, true, true);
        sent();
        EXPECT_EQ(verify(), c.result);
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        const Json::Value requests = sent();
        for (const char* method : {"PATCH", "PUT", "POST"})
            for (const char* uri : {kMain, kSettings, kInventory})
                EXPECT_TRUE(of(requests, method, uri).empty()) << method << " " << uri << "\n" << describe(requests);
        EXPECT_EQ(mainMember("Verify"), c.verify);
        EXPECT_TRUE(engine->runs().isEmpty());
    }
    // In letter case of its own, the state still lets it run.
    deployed(false, "installedpendingreboot");
    orvtest::setBootTime(kRecordedBoot + 3600);
    EXPECT_EQ(verify(), 33) << log.toStdString();
}

// A member missing once "verifying" is written: the error leaves, and
// "Verify" holds its earlier value again.
TEST_F(VerifyCommandTest, AMissingMemberPutsVerifyBack)
{
    deployed(true);
    Json::Value main = agentPage("");
    main.removeMember("LastBootUptime");
    sim->setAgentPage("redfish", "", main);
    kox->reloadNamespaces(true, true, true, true);
    EXPECT_THROW(verify(), std::runtime_error);
    EXPECT_EQ(mainMember("Verify"), "autoVerify");
    EXPECT_EQ(settingsMember("RequestStatus"), "InstalledPendingReboot");
}
