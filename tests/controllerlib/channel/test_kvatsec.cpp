// Secured channels against the simulator's secure mode: both key agreements,
// both logins, logout, packets encrypted both ways, the certificate checks
// and pin, and every way a controller (or something posing as one) can break
// the handshake or a packet. Assertions read the simulator's transcript in
// clear and its packet log of the wire.
#include "controllersimulator.h"
#include "ctlcryptofixtures.h"
#include "debuglogcapture.h"
#include "orvctl/clock.h"
#include "orvctl/credentials.h"
#include "orvctl/fixedpaths.h"
#include "orvctl/kvat.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <vector>

using orvtest::ControllerSimulator;
using orvtest::DebugLogCapture;
using orvtest::SimEvent;

namespace {

constexpr uint16_t kEcho = 0x0EC0;
constexpr uint16_t kLogin = 0x0078;
constexpr uint16_t kCertificateLogin = 0x014A;
constexpr uint16_t kKeyAgreement = 0x0141;
constexpr uint16_t kCertificateRequest = 0x0140;

std::string fixture(const std::string& name)
{
    return orvtest::ctlFixturePath(QString::fromStdString(name)).toStdString();
}

QByteArray certificateDer(const std::string& stem)
{
    return orvtest::ctlFixture(QString::fromStdString(stem + ".der"));
}

std::string fingerprintOf(const std::string& stem)
{
    return QCryptographicHash::hash(certificateDer(stem), QCryptographicHash::Sha256).toHex().toStdString();
}

bool isPrintable(const std::string& text)
{
    for (char c : text)
        if (c < 0x21 || c > 0x7E)
            return false;
    return true;
}

enum class Login { None, Password, Certificate };

class KvatSecTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        ASSERT_FALSE(orvtest::ctlCryptoFixtureDir().isEmpty()) << "fixtures";
        // The test CA vouches for the controller certificates it signed.
        ASSERT_TRUE(orvtest::writeTextFile(zqsrv::kVmoCaFile, orvtest::ctlFixture("ca.pem")));
        zqsrv::Clock::SetTestPace(100);
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "library log:\n"
                      << DebugLogCapture::joined() << "simulator log:\n"
                      << (sim ? orvtest::readTextFile(QString::fromStdString(sim->dir() + "/orvsim.log")).toStdString()
                              : std::string());
        if (started)
            KvatTerminate();
        zqsrv::Clock::SetTestPace(0);
    }

    // A generation 5 controller with this certificate; extra: more state keys.
    bool startSimulator(const std::string& stem, const std::string& extra = "")
    {
        sim.reset();
        const std::string state = R"({"generation": 5, "fw_major": 1, "fw_minor": 50, "certificate": ")" +
                                  fixture(stem + ".der") + R"(", "certificate_key": ")" +
                                  fixture(stem + ".plainkey.pem") + R"(", "client_ca": ")" + fixture("ca.pem") + "\"" +
                                  (extra.empty() ? "" : ", " + extra) + "}";
        sim = std::make_unique<ControllerSimulator>(R"({"state": )" + state + "}");
        return sim->running();
    }

    void startLibrary()
    {
        if (!started)
            KvatInitialize(nullptr);
        started = true;
    }

    uint32_t usePassword(const char* user = "Administrator", const char* password = "orvsim-password")
    {
        zqsrv::Credentials c;
        zqsrv::InitCredentials(c);
        c.CredentialType = zqsrv::kCredentialUserPassword;
        c.UserPassword = {user, password};
        return KvatUseCredentials(&c);
    }

    uint32_t useCertificate(const std::string& stem)
    {
        const std::string certificate = fixture(stem + ".pem");
        const std::string key = fixture(stem + ".key.pem");
        zqsrv::Credentials c;
        zqsrv::InitCredentials(c);
        c.CredentialType = zqsrv::kCredentialCertificateFiles;
        c.Certificate.CertificateFile = certificate.c_str();
        c.Certificate.KeyFile = key.c_str();
        c.Certificate.KeyPassword = orvtest::kFixturePassword;
        return KvatUseCredentials(&c);
    }

    // A default channel, prepared (negotiated and logged in) by a ping.
    uint32_t open(HCHANNEL* ch)
    {
        startLibrary();
        *ch = nullptr;
        if (uint32_t r = KvatCreateDefault(ch))
            return r;
        return KvatPing(*ch);
    }

    uint32_t echo(HCHANNEL ch, uint32_t replySize, uint16_t length = 16, uint8_t fill = 0x5A)
    {
        std::vector<uint8_t> request(length, fill);
        KvatWriteHeader(request.data(), length, ++sequence, kEcho);
        std::memcpy(request.data() + 8, &replySize, 4);
        reply.assign(4096, 0);
        return KvatPacketExchange(ch, request.data(), reply.data(), uint32_t(reply.size()), 0);
    }

    Json::Value secure(bool clear = false)
    {
        Json::Value request;
        request["cmd"] = "secure";
        request["clear"] = clear;
        return sim->command(request);
    }

    // Packets from the host with one of these commands.
    int sent(const std::vector<uint16_t>& commands)
    {
        int n = 0;
        for (const SimEvent& e : ControllerSimulator::packets(sim->log(), "in"))
            for (uint16_t c : commands)
                n += e.command == c ? 1 : 0;
        return n;
    }
    int loginsSent() { return sent({kLogin, kCertificateLogin}); }

    DebugLogCapture logLines;
    std::unique_ptr<ControllerSimulator> sim;
    uint16_t sequence = 0x200;
    std::vector<uint8_t> reply;
    bool started = false;
};

// --- both key agreements and both logins ---

struct HandshakeCase {
    const char* name;
    const char* certificate;
    bool forceEcdhe;
    Login login;
    const char* client;  // certificate logins: the client's fixture
    const char* kind;  // in the transcript
    const char* user;
};

void PrintTo(const HandshakeCase& c, std::ostream* os)
{
    *os << c.name;
}

class KvatSecHandshake : public KvatSecTest, public ::testing::WithParamInterface<HandshakeCase>
{};

// Each case is a process of its own: the ECDHE choice is read once per process.
TEST_P(KvatSecHandshake, AgreesLogsInEncryptsBothWaysAndLogsOut)
{
    const HandshakeCase& c = GetParam();
    if (c.forceEcdhe)
        ::setenv("FORCE_ECDHE", "", 1);
    else
        ::unsetenv("FORCE_ECDHE");
    ASSERT_TRUE(startSimulator(c.certificate));
    startLibrary();
    if (c.login != Login::None) {
        ASSERT_EQ(c.login == Login::Password ? usePassword() : useCertificate(c.client), 0u);
    }
    HCHANNEL ch = nullptr;
    ASSERT_EQ(open(&ch), 0u);
    ASSERT_EQ(echo(ch, 40, 24, 0x3C), 0u);
    EXPECT_EQ(reply[0], 40);
    EXPECT_EQ(reply[7] & 1, 1) << "the reply came encrypted";
    EXPECT_EQ(
        std::vector<uint8_t>(reply.begin() + 8, reply.begin() + 24),
        std::vector<uint8_t>({40, 0, 0, 0, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C}));

    const Json::Value s = secure();
    ASSERT_EQ(s["transcripts"].size(), 1u) << s.toStyledString();
    const Json::Value& t = s["transcripts"][0];
    EXPECT_EQ(t["kind"].asString(), c.kind);
    EXPECT_EQ(t["certificate"].asString(), fingerprintOf(c.certificate));
    EXPECT_EQ(s["counts"]["key_agreements"].asInt(), 1);
    if (c.login == Login::None) {
        EXPECT_TRUE(t["login"].isNull());
        EXPECT_EQ(loginsSent(), 0);
    } else {
        EXPECT_EQ(t["login"].asString(), c.login == Login::Password ? "password" : "certificate");
        EXPECT_EQ(t["user"].asString(), c.user);
        const std::string session = t["session"].asString();
        EXPECT_EQ(session.size(), 32u);
        EXPECT_TRUE(isPrintable(session));
        uint8_t key[32];
        uint32_t length = sizeof key;
        ASSERT_EQ(KvatGetSessionKey(ch, key, &length), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 32), session);
        const std::string channel = std::to_string(t["channel"].asInt());
        EXPECT_EQ(s["sessions"][channel].asString(), session) << "for the Redfish service on this channel";
    }
    // The echo in clear in the transcript, and only ciphertext on the wire.
    const Json::Value& last = t["exchanges"][t["exchanges"].size() - 1];
    EXPECT_EQ(last["request"].asString().substr(16), "280000003c3c3c3c3c3c3c3c3c3c3c3c");
    std::vector<SimEvent> in = ControllerSimulator::packets(sim->log(), "in");
    ASSERT_FALSE(in.empty());
    const SimEvent& wire = in.back();
    EXPECT_EQ(wire.command, kEcho);
    EXPECT_EQ(wire.length, 24 + 48);
    EXPECT_EQ(wire.flags & 1, 1);
    EXPECT_EQ(wire.bytes.find(std::string(8, '\x3C')), std::string::npos);

    EXPECT_EQ(KvatClose(ch), 0u);
    for (int i = 0; i < 2000 && !sim->clients().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const Json::Value after = secure();
    EXPECT_EQ(after["transcripts"][0]["logout"].asBool(), c.login != Login::None);
    EXPECT_EQ(after["counts"]["logouts"].asInt(), c.login != Login::None ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, KvatSecHandshake,
                         ::testing::Values(HandshakeCase{"RsaTransportPassword", "rsa2048", false, Login::Password, "",
                                                         "rsa", "Administrator"},
                                           HandshakeCase{"RsaTransportEcClientCertificate", "rsa2048", false,
                                                         Login::Certificate, "p384", "rsa", "controller p384"},
                                           HandshakeCase{"EcdheRsaCertificatePassword", "rsa2048", true,
                                                         Login::Password, "", "ecdhe", "Administrator"},
                                           HandshakeCase{"EcdheP384RsaClientCertificate", "p384", true,
                                                         Login::Certificate, "rsa4096", "ecdhe", "controller rsa4096"},
                                           HandshakeCase{"EcdheNoLogin", "p384", true, Login::None, "", "ecdhe", ""}),
                         [](const ::testing::TestParamInfo<HandshakeCase>& p) { return std::string(p.param.name); });

}  // namespace
