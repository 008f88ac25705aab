// The Redfish client on a secured host channel: the channel's login makes
// the session and its id is the token, so no password goes out as HTTP;
// a controller that needs security never gets a clear login.
#include "controllersimulator.h"
#include "ctlcryptofixtures.h"
#include "orvctl/errors.h"
#include "orvctl/kvat.h"
#include "orvctl/redfishclient.h"
#include "testclock.h"
#include "testsupport.h"
#include "tlshiding.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <memory>
#include <string>

using orvtest::ControllerSimulator;
using orvtest::SimEvent;

namespace {

constexpr const char* kUser = "Administrator";
constexpr const char* kPassword = "orvsim-password";
constexpr uint16_t kChannelLogin = 0x0078;

std::string header(const Json::Value& entry, const std::string& name)
{
    for (const Json::Value& pair : entry["headers"])
        if (pair[0].asString() == name)
            return pair[1].asString();
    return "<none>";
}

class SecureLocalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        ASSERT_TRUE(orvtest::trustTestCaForController()) << "fixtures";
        orvtest::usePacedClock(100);
        sim = std::make_unique<ControllerSimulator>(R"({"state": )" + orvtest::secureControllerState("rsa2048") + "}");
        ASSERT_TRUE(sim->running()) << sim->startError();
    }

    int sent(uint16_t command)
    {
        int n = 0;
        for (const SimEvent& e : ControllerSimulator::packets(sim->log(), "in"))
            n += e.command == command;
        return n;
    }
    // The session id of the one channel that has one.
    std::string channelSession()
    {
        const Json::Value sessions = sim->command(std::string(R"({"cmd": "secure"})"))["sessions"];
        return sessions.size() == 1 ? sessions[sessions.getMemberNames()[0]].asString() : std::string();
    }

    std::unique_ptr<ControllerSimulator> sim;
};

}  // namespace

TEST_F(SecureLocalTest, TheChannelsSessionIdIsTheToken)
{
    redfish::Client client("local:");
    ASSERT_EQ(client.Login(kUser, kPassword), 0);
    const std::string session = channelSession();
    ASSERT_EQ(session.size(), 32u);
    EXPECT_EQ(std::string(client.AuthToken.Data(), client.AuthToken.Length()), session);
    EXPECT_TRUE(client.Location.IsEmpty());
    EXPECT_FALSE(client.LogoutOnDestroy) << "the channel's session is not the client's to delete";
    EXPECT_EQ(sent(kChannelLogin), 1);

    zqsrv::HttpResponse response;
    ASSERT_EQ(client.Transaction("GET", "/redfish/v1", nullptr, nullptr, 0, &response), 0);
    const Json::Value journal = sim->redfishJournal();
    ASSERT_EQ(journal.size(), 1u) << "no session POST";
    EXPECT_EQ(journal[0]["method"].asString(), "GET");
    EXPECT_EQ(header(journal[0], "X-Auth-Token"), session);

    // No session resource to delete; the channel, and its session, close.
    EXPECT_EQ(client.Logout(), zqsrv::kNotSupported);
    EXPECT_TRUE(client.AuthToken.IsEmpty());
    EXPECT_TRUE(sim->clients().empty());
    EXPECT_EQ(sim->command(std::string(R"({"cmd": "secure"})"))["counts"]["logouts"].asInt(), 1);
    EXPECT_EQ(sim->redfishJournal().size(), 1u) << "no DELETE";
}

TEST_F(SecureLocalTest, AChannelLoginThatFailsMakesNoHttpLogin)
{
    redfish::Client client("local:");
    EXPECT_EQ(client.Login(kUser, "wrong"), zqsrv::kAccessDenied);
    EXPECT_TRUE(client.AuthToken.IsEmpty());
    EXPECT_EQ(sim->redfishJournal().size(), 0u);
}

TEST_F(SecureLocalTest, CredentialsTheChannelRefusesAreNotKept)
{
    redfish::Client client("local:");
    zqsrv::Credentials files;
    zqsrv::InitCredentials(files);
    files.CredentialType = zqsrv::kCredentialCertificateFiles;  // no files named
    EXPECT_EQ(client.Login(&files), zqsrv::kInvalidParameter);
    EXPECT_EQ(sent(kChannelLogin), 0);
    // The module holds nothing, so the next credentials still reach the channel.
    ASSERT_EQ(client.Login(kUser, kPassword), 0);
    EXPECT_EQ(sent(kChannelLogin), 1);
    EXPECT_EQ(sim->redfishJournal().size(), 0u);
}

TEST_F(SecureLocalTest, EachRecordReplacesTheModulesCredentialsAndReopensTheChannel)
{
    // Someone else holds the host-channel module, as the audit log's
    // blackbox client does in the service: it never ends between clients.
    KvatInitialize(nullptr);
    const auto passwordLogins = [this] {
        int n = 0;
        const Json::Value transcripts = sim->command(std::string(R"({"cmd": "secure"})"))["transcripts"];
        for (const Json::Value& transcript : transcripts)
            n += transcript["login"].asString() == "password";
        return n;
    };
    {
        // No credentials open the channel without a session, then a
        // password follows on the same client.
        redfish::Client client("local:");
        zqsrv::Credentials none;
        zqsrv::InitCredentials(none);
        ASSERT_EQ(client.Login(&none), 0);
        EXPECT_TRUE(client.AuthToken.IsEmpty());
        ASSERT_EQ(client.Login(kUser, kPassword), 0);
        EXPECT_EQ(passwordLogins(), 1) << "the channel logs in with the new record";
        EXPECT_EQ(std::string(client.AuthToken.Data(), client.AuthToken.Length()), channelSession());
        EXPECT_EQ(sim->redfishJournal().size(), 0u) << "no session POST on the channel of the old record";
        client.Logout();
    }
    {
        // A wrong password replaces the right one held by the module.
        redfish::Client client("local:");
        EXPECT_EQ(client.Login(kUser, "wrong"), zqsrv::kAccessDenied);
    }
    {
        redfish::Client client("local:");
        ASSERT_EQ(client.Login(kUser, kPassword), 0);
        EXPECT_EQ(passwordLogins(), 2);
        client.Logout();
    }
    {
        // A client without a record takes what the module holds.
        redfish::Client client("local:");
        zqsrv::HttpResponse response;
        ASSERT_EQ(client.Transaction("GET", "/redfish/v1", nullptr, nullptr, 0, &response), 0);
        EXPECT_EQ(passwordLogins(), 3);
        const Json::Value journal = sim->redfishJournal();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(header(journal[0], "X-Auth-Token"), channelSession());
    }
    KvatTerminate();
}

TEST_F(SecureLocalTest, WithoutTheCryptoLibraryNoLoginGoesOut)
{
    // The simulator is up with its own crypto; the library loads none now.
    if (!orvtest::hideTlsLibrary())
        GTEST_SKIP() << "cannot hide the TLS library here";
    redfish::Client client("local:");
    EXPECT_EQ(client.Login(kUser, kPassword), zqsrv::kAccessDenied);
    EXPECT_EQ(sim->redfishJournal().size(), 0u) << "no session POST in clear";
    for (const SimEvent& e : ControllerSimulator::packets(sim->log(), "in"))
        EXPECT_EQ(e.command, 0x0002) << "only the status query";

    // A controller below generation 5 stays plain and takes the HTTP login.
    Json::Value state;
    state["generation"] = 4;
    sim->setState(state);
    redfish::Client plain("local:");
    EXPECT_EQ(plain.Login(kUser, kPassword), 0);
    const Json::Value journal = sim->redfishJournal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0]["method"].asString(), "POST");
}
