// Secured channels against the simulator's secure mode: both key agreements,
// both logins, logout, packets encrypted both ways, the certificate checks
// and pin, and every way a controller (or something posing as one) can break
// the handshake or a packet. Assertions read the simulator's transcript in
// clear and its packet log of the wire.
#include "controllersimulator.h"
#include "ctlcryptofixtures.h"
#include "debuglogcapture.h"
#include "orvctl/credentials.h"
#include "orvctl/fixedpaths.h"
#include "orvctl/kvat.h"
#include "testclock.h"
#include "testsupport.h"
#include "tlshiding.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <atomic>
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

// Drives the Kvat API against a simulated controller and judges the outcome from both ends. The
// usual path is startSimulator, startLibrary, usePassword or useCertificate, then open, whose ping
// triggers key agreement and login, then echo for traffic. Credentials therefore have to be set
// before open. Return codes and the captured library log show the host's side, while secure() and
// sent() show what the simulator received. The fixture keeps the simulator, the started flag and
// the echo sequence and reply buffer; table tests that run several rounds in one process terminate
// the library and clear the flag themselves.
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

// SHA-256 over the DER bytes, as 64 lowercase hex digits. The simulator's transcript and the pin
// file are compared with exactly this form.
std::string fingerprintOf(const std::string& stem)
{
    return QCryptographicHash::hash(certificateDer(stem), QCryptographicHash::Sha256).toHex().toStdString();
}

// Accepts 0x21 to 0x7E, so a space fails too. Bytes above 0x7E fail whether char is signed (they
// turn negative) or not. Empty text passes, so the caller checks the size as well.
bool isPrintable(const std::string& text)
{
    for (char c : text)
        if (c < 0x21 || c > 0x7E)
            return false;
    return true;
}

// None means no credentials are handed to the library at all: the channel is then encrypted but
// has no session.
enum class Login { None, Password, Certificate };

class KvatSecTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        ASSERT_TRUE(orvtest::trustTestCaForController()) << "fixtures";
        orvtest::usePacedClock(100);
    }
    void TearDown() override
    {
        // Runs before KvatTerminate, so the dump ends with what the test itself caused. The
        // simulator is a member and lives until the fixture is destroyed, so the library shuts
        // down while the controller still answers.
        if (HasFailure())
            std::cerr << "library log:\n"
                      << DebugLogCapture::joined() << "simulator log:\n"
                      << (sim ? orvtest::readTextFile(QString::fromStdString(sim->dir() + "/orvsim.log")).toStdString()
                              : std::string());
        if (started)
            KvatTerminate();
    }

    // A generation 5 controller with this certificate; extra: more state keys.
    bool startSimulator(const std::string& stem, const std::string& extra = "")
    {
        // The old simulator must be gone before the new one is built; a plain assignment from
        // make_unique would construct the second while the first still ran.
        sim.reset();
        sim =
            std::make_unique<ControllerSimulator>(R"({"state": )" + orvtest::secureControllerState(stem, extra) + "}");
        return sim->running();
    }

    // Does nothing when the library is already up, so a test can call it early to set credentials
    // and open() can call it again. A test that calls KvatTerminate must clear started, or the
    // next round would run on a terminated library.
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
        // Named locals, because the record holds only pointers: temporaries would be destroyed
        // before KvatUseCredentials reads the paths.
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
        // A test that needs credentials has already started the library and set them by now, since
        // the ping below is what logs in.
        startLibrary();
        *ch = nullptr;
        if (uint32_t r = KvatCreateDefault(ch))
            return r;
        // The ping itself travels in clear even on a secure channel, but it can't complete until
        // the channel is prepared, so a failed handshake surfaces as its result.
        return KvatPing(*ch);
    }

    // Sends a request of length bytes: an 8-byte header, the wanted reply size in the next 4, and
    // fill in the rest. The default 16 thus carries 4 fill bytes, and length must be at least 12
    // for the copy to fit. The reply buffer is zeroed on each call, so no test reads bytes left
    // from an earlier exchange.
    uint32_t echo(HCHANNEL ch, uint32_t replySize, uint16_t length = 16, uint8_t fill = 0x5A)
    {
        std::vector<uint8_t> request(length, fill);
        KvatWriteHeader(request.data(), length, ++sequence, kEcho);
        std::memcpy(request.data() + 8, &replySize, 4);
        reply.assign(4096, 0);
        return KvatPacketExchange(ch, request.data(), reply.data(), uint32_t(reply.size()), 0);
    }

    // Fetches the simulator's own account of the secure mode: a transcript per key agreement,
    // running counts, and the session keys by channel.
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
        // Reads the packet log, which a new simulator or clearLog() starts afresh; the counts
        // cover only what came since then.
        int n = 0;
        for (const SimEvent& e : ControllerSimulator::packets(sim->log(), "in"))
            for (uint16_t c : commands)
                n += e.command == c ? 1 : 0;
        return n;
    }
    int loginsSent() { return sent({kLogin, kCertificateLogin}); }

    DebugLogCapture logLines;
    std::unique_ptr<ControllerSimulator> sim;
    // Incremented before use, so the first echo carries 0x201. One test picks the echo replies out
    // of the log by this range.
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

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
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
    // Has to be settled before the library negotiates. The variable counts by being present: the
    // empty value set here is enough to select ECDHE.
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
    // Bytes 8 to 23 are the echoed body: 40 as a little-endian 32-bit number, then the request's
    // 24 - 8 - 4 = 12 fill bytes. Getting them back proves decryption and not just a success code.
    EXPECT_EQ(
        std::vector<uint8_t>(reply.begin() + 8, reply.begin() + 24),
        std::vector<uint8_t>({40, 0, 0, 0, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C}));

    const Json::Value s = secure();
    // Fatal, because the next line indexes the first transcript.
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
        // The key is 32 raw characters without a terminator, so the string below is built with an
        // explicit length.
        uint8_t key[32];
        uint32_t length = sizeof key;
        ASSERT_EQ(KvatGetSessionKey(ch, key, &length), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 32), session);
        const std::string channel = std::to_string(t["channel"].asInt());
        EXPECT_EQ(s["sessions"][channel].asString(), session) << "for the Redfish service on this channel";
    }
    // The echo in clear in the transcript, and only ciphertext on the wire.
    const Json::Value& last = t["exchanges"][t["exchanges"].size() - 1];
    // The transcript is hex, so skipping 16 digits drops the 8-byte header. What remains is 40 as
    // 28000000, followed by twelve 3c.
    EXPECT_EQ(last["request"].asString().substr(16), "280000003c3c3c3c3c3c3c3c3c3c3c3c");
    std::vector<SimEvent> in = ControllerSimulator::packets(sim->log(), "in");
    ASSERT_FALSE(in.empty());
    const SimEvent& wire = in.back();
    EXPECT_EQ(wire.command, kEcho);
    // Encryption adds 48 bytes to a packet, so the 24-byte request is 72 on the wire.
    EXPECT_EQ(wire.length, 24 + 48);
    EXPECT_EQ(wire.flags & 1, 1);
    // The clear request has twelve 0x3C in a row, so a run of eight would give away an unencrypted
    // body; ciphertext has practically no chance of containing one.
    EXPECT_EQ(wire.bytes.find(std::string(8, '\x3C')), std::string::npos);

    EXPECT_EQ(KvatClose(ch), 0u);
    // The simulator may notice the disconnect only after KvatClose has returned. Wait up to about
    // two seconds for it; on a timeout the loop just ends and the expectations below decide.
    for (int i = 0; i < 2000 && !sim->clients().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const Json::Value after = secure();
    // A logout is sent only where there was a login; the channel without credentials just closes.
    EXPECT_EQ(after["transcripts"][0]["logout"].asBool(), c.login != Login::None);
    EXPECT_EQ(after["counts"]["logouts"].asInt(), c.login != Login::None ? 1 : 0);
}

// An RSA-2048 certificate serves both agreements, while the P-384 ones appear only with ECDHE. The
// case name becomes part of the test name, so it must consist of letters and digits.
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

// --- what a controller, or something posing as one, can get wrong ---

struct RefusalCase {
    const char* what;
    const char* certificate;
    const char* state;  // more state keys
    const char* fault;  // armed before the channel opens; empty: none
    const char* password;
    const char* clientCertificate;  // non-empty: certificate login
    uint32_t result;
    bool agreementSent, loginSent;
    const char* logText;
};

// Every refusal ends the preparation before anything secret goes out that
// the case does not allow, and says why in the log.
TEST_F(KvatSecTest, HandshakeRefusalsTable)
{
    ::unsetenv("FORCE_ECDHE");
    // A fragment spliced into the state object, hence no braces. The cases using it alone rely on
    // the simulator's default firmware being new enough for ECDHE; the 1.40 case adds fw_minor to
    // get below the limit.
    const char* cnsa = R"("security_state": 6)";
    // Commands in the fault JSON are decimal: 320 is kCertificateRequest (0x0140) and 120 is
    // kLogin (0x0078). Faults on 320 strike before the host has sent a key agreement, so both
    // flags are false; faults on 120 strike the reply to a login already sent, so both are true.
    const RefusalCase cases[] = {
        {"certificate of an unknown CA", "untrusted", "", "", "orvsim-password", "", EACCES, false, false,
         "Unable to validate certificate"},
        {"RSA-1024 certificate", "rsa1024", "", "", "orvsim-password", "", EACCES, false, false,
         "RSA key of 1024 bits refused"},
        {"RSA-3072 certificate", "rsa3072", "", "", "orvsim-password", "", EACCES, false, false,
         "Unknown public key type"},
        {"EC certificate without ECDHE", "p384", "", "", "orvsim-password", "", EACCES, false, false,
         "Certificate must use RSA public key"},
        {"RSA-4096 transport key does not fit its field", "rsa4096", "", "", "orvsim-password", "", EACCES, false,
         false, "Key transport failed"},
        {"certificate length above its field", "rsa2048", "",
         R"({"kind": "lengths", "op": "secure", "command": 320, "field": "certificate", "value": 3073})",
         "orvsim-password", "", EACCES, false, false, "lengths are out of range"},
        {"certificate length beyond the bytes received", "rsa2048", "",
         R"({"kind": "pktlen", "command": 320, "pktlen": 600, "length": 600})", "orvsim-password", "", EACCES, false,
         false, "lengths are out of range"},
        {"ECDH point length above its field", "p384", cnsa,
         R"({"kind": "lengths", "op": "secure", "command": 320, "field": "point", "value": 257})", "orvsim-password",
         "", EACCES, false, false, "lengths are out of range"},
        {"signature length above its field", "p384", cnsa,
         R"({"kind": "lengths", "op": "secure", "command": 320, "field": "signature", "value": 300})",
         "orvsim-password", "", EACCES, false, false, "lengths are out of range"},
        {"bad signature on the ECDH point", "p384", cnsa, R"({"kind": "signature", "op": "secure", "command": 320})",
         "orvsim-password", "", EACCES, false, false, "Unable to verify Vmo's ECDH public key"},
        {"CNSA on firmware below 1.40", "p384", R"("security_state": 6, "fw_minor": 39)", "", "orvsim-password", "",
         EACCES, false, false, "SuiteB/CNSA requires Vmo 5 v1.40 or later"},
        {"wrong password", "rsa2048", "", "", "not-the-password", "", EACCES, true, true, ""},
        {"flipped GCM tag on the login reply", "rsa2048", "", R"({"kind": "tag", "op": "secure", "command": 120})",
         "orvsim-password", "", EACCES, true, true, "GCM tag mismatch"},
        {"clear reply to the login", "rsa2048", "", R"({"kind": "clear", "op": "secure", "command": 120})",
         "orvsim-password", "", EACCES, true, true, "Clear reply to an encrypted request"},
        {"client certificate of another CA", "rsa2048", "", "", "", "untrusted", EACCES, true, true, ""},
    };
    for (const RefusalCase& c : cases) {
        // A fresh simulator per case, so packets and counts from the previous case can't satisfy
        // or spoil this one.
        ASSERT_TRUE(startSimulator(c.certificate, c.state)) << c.what;
        if (*c.fault)
            sim->armFault(c.fault);
        startLibrary();
        ASSERT_EQ(*c.clientCertificate ? useCertificate(c.clientCertificate) : usePassword("Administrator", c.password),
                  0u)
            << c.what;
        // From here on the log holds only what the handshake writes, so the message found below
        // can't come from start-up or from an earlier case.
        DebugLogCapture::clear();
        HCHANNEL ch = nullptr;
        EXPECT_EQ(open(&ch), c.result) << c.what;
        EXPECT_EQ(sent({kKeyAgreement}) > 0, c.agreementSent) << c.what;
        EXPECT_EQ(loginsSent() > 0, c.loginSent) << c.what;
        // The two cases where the controller itself rejects the login have no text to look for.
        if (*c.logText) {
            EXPECT_TRUE(DebugLogCapture::contains(c.logText)) << c.what << "\n" << DebugLogCapture::joined();
        }
        // Checks the simulator's count besides the packet log. The other cases do send a login, so
        // there is nothing to rule out.
        if (!c.loginSent) {
            EXPECT_EQ(secure()["counts"]["logins"].asInt(), 0) << c.what;
        }
        // Also disposes of the channel left open above, and makes the next case start from
        // KvatInitialize, as a new process would.
        KvatTerminate();
        started = false;
    }
}

// Security state 6 asks for ECDHE on firmware 1.40 and later, without FORCE_ECDHE.
TEST_F(KvatSecTest, CnsaControllerGetsEcdheWithoutTheVariable)
{
    ::unsetenv("FORCE_ECDHE");
    // Minor version 40 is the lowest accepted; the refusals table tries 39. The EC certificate
    // sharpens the check, since the RSA agreement refuses it.
    ASSERT_TRUE(startSimulator("p384", R"("security_state": 6, "fw_minor": 40)"));
    startLibrary();
    ASSERT_EQ(usePassword(), 0u);
    HCHANNEL ch = nullptr;
    ASSERT_EQ(open(&ch), 0u);
    EXPECT_EQ(secure()["transcripts"][0]["kind"].asString(), "ecdhe");
}

// After a bad packet the channel goes on: the next one decrypts with the
// following counter, on both ends.
TEST_F(KvatSecTest, BadEncryptedRepliesAreRefusedAndTheNextOneIsRead)
{
    ASSERT_TRUE(startSimulator("rsa2048"));
    startLibrary();
    ASSERT_EQ(usePassword(), 0u);
    HCHANNEL ch = nullptr;
    ASSERT_EQ(open(&ch), 0u);
    // 3776 is kEcho (0x0EC0), so each fault hits the test's own exchange and not the login. The
    // two PktLen cases are shorter than the 48 bytes that encryption adds, so they are reported as
    // malformed (EPROTO) and not as failed authentication (EACCES).
    const struct {
        const char* what;
        const char* fault;
        uint32_t result;
    } cases[] = {
        {"flipped GCM tag", R"({"kind": "tag", "op": "secure", "command": 3776})", EACCES},
        {"clear reply to an encrypted request", R"({"kind": "clear", "op": "secure", "command": 3776})", EACCES},
        {"encrypted reply with PktLen 20", R"({"kind": "pktlen", "op": "secure", "command": 3776, "pktlen": 20})",
         EPROTO},
        {"encrypted reply with PktLen 8", R"({"kind": "pktlen", "op": "secure", "command": 3776, "pktlen": 8})",
         EPROTO},
        {"wrong session id", R"({"kind": "session", "op": "secure", "command": 3776})", EACCES},
        {"error reply", R"({"kind": "error", "command": 3776})", ENOEXEC},
    };
    for (const auto& c : cases) {
        // An armed fault spoils one reply only: the first echo meets it, and the second has to
        // succeed without a new handshake being asked for.
        sim->armFault(c.fault);
        EXPECT_EQ(echo(ch, 32), c.result) << c.what;
        EXPECT_EQ(echo(ch, 32), 0u) << "after " << c.what;
    }
    // The error reply went encrypted, as every reply to an encrypted request.
    int clearReplies = 0;
    // Six cases with two echoes each use sequences 0x201 to 0x20C. The range leaves out the
    // handshake and ping replies, which may rightly be clear.
    for (const SimEvent& e : ControllerSimulator::packets(sim->log(), "out"))
        clearReplies += e.sequence > 0x200 && e.sequence < 0xFF00 && !(e.flags & 1) ? 1 : 0;
    EXPECT_EQ(clearReplies, 1) << "only the forged clear reply";
}

TEST_F(KvatSecTest, PacketSizeLimitAndClearCommandsOnASecureChannel)
{
    ASSERT_TRUE(startSimulator("rsa2048"));
    startLibrary();
    ASSERT_EQ(usePassword(), 0u);
    HCHANNEL ch = nullptr;
    ASSERT_EQ(open(&ch), 0u);
    // Drops the handshake packets, so the log can be checked by position below.
    sim->clearLog();
    // Refused on the host before anything is sent, as the empty log on the next line shows. The
    // largest request that fits is 4048, which makes exactly 4096 on the wire.
    EXPECT_EQ(echo(ch, 64, 4049), uint32_t(EINVAL)) << "4049 + 48 > 4096";
    EXPECT_TRUE(ControllerSimulator::packets(sim->log(), "in").empty());
    EXPECT_EQ(echo(ch, 64, 4048), 0u);
    EXPECT_EQ(KvatPing(ch), 0u);
    const std::vector<SimEvent> in = ControllerSimulator::packets(sim->log(), "in");
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[0].length, 4096);
    EXPECT_EQ(in[1].length, 16) << "a ping goes in clear";
    EXPECT_EQ(in[1].flags & 1, 0);
}

// One key agreement and one login for any number of exchanges; a reset
// makes one more of each, and a new session.
TEST_F(KvatSecTest, OneHandshakePerPreparation)
{
    ASSERT_TRUE(startSimulator("rsa2048"));
    startLibrary();
    ASSERT_EQ(usePassword(), 0u);
    HCHANNEL ch = nullptr;
    ASSERT_EQ(open(&ch), 0u);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(echo(ch, 256), 0u);
    Json::Value s = secure();
    EXPECT_EQ(s["counts"]["key_agreements"].asInt(), 1);
    EXPECT_EQ(s["counts"]["logins"].asInt(), 1);
    // The counts run on across the reset, so they read 2 afterwards; the echo that follows adds
    // nothing to them.
    ASSERT_EQ(KvatReset(ch, 1), 0u);
    ASSERT_EQ(echo(ch, 256), 0u);
    s = secure();
    EXPECT_EQ(s["counts"]["key_agreements"].asInt(), 2);
    EXPECT_EQ(s["counts"]["logins"].asInt(), 2);
    ASSERT_EQ(s["transcripts"].size(), 2u);
    EXPECT_NE(s["transcripts"][0]["session"], s["transcripts"][1]["session"]);
}

// A secure channel opened ahead still does its handshake, once, at its
// first exchange.
TEST_F(KvatSecTest, AChannelOpenedAheadShakesHandsAtItsFirstExchange)
{
    ASSERT_TRUE(startSimulator("rsa2048"));
    startLibrary();
    ASSERT_EQ(usePassword(), 0u);
    HCHANNEL ch = nullptr;
    ASSERT_EQ(KvatCreateDefault(&ch), 0u);
    ASSERT_EQ(KvatOpen(ch), 0u);
    // Opening alone must not negotiate; the first echo below does, and the second reuses its
    // session.
    EXPECT_EQ(secure()["counts"]["key_agreements"].asInt(), 0);
    ASSERT_EQ(echo(ch, 256), 0u);
    ASSERT_EQ(echo(ch, 256), 0u);
    const Json::Value s = secure();
    EXPECT_EQ(s["counts"]["key_agreements"].asInt(), 1);
    EXPECT_EQ(s["counts"]["logins"].asInt(), 1);
}

// --- certificates no CA vouches for ---

class KvatSecPin : public KvatSecTest
{
protected:
    // One whole connection: new simulator, library start, password login, shutdown. The simulator
    // stays up so that the caller can still ask what reached it. A failed setup returns ~0u, which
    // no expected result equals. The log is cleared on each call, so messages must be checked
    // before the next connect.
    uint32_t connect(const std::string& stem)
    {
        if (!startSimulator(stem))
            return ~0u;
        startLibrary();
        if (usePassword() != 0)
            return ~0u;
        DebugLogCapture::clear();
        HCHANNEL ch = nullptr;
        const uint32_t r = open(&ch);
        KvatTerminate();
        started = false;
        return r;
    }
    static std::string pin() { return orvtest::readTextFile(zqsrv::kControllerCertificatePinFile).toStdString(); }
};

TEST_F(KvatSecPin, FirstUsePinsAndAnotherCertificateIsRefusedUntilRepinned)
{
    const std::string self = fingerprintOf("selfsigned");
    const std::string factory = fingerprintOf("default");
    EXPECT_EQ(connect("rsa2048"), 0u);
    EXPECT_FALSE(QFile::exists(zqsrv::kControllerCertificatePinFile)) << "a certificate the CA vouches for";

    // No CA vouches for this certificate and no pin exists yet, so it is accepted and its
    // fingerprint recorded with a trailing newline.
    EXPECT_EQ(connect("selfsigned"), 0u);
    EXPECT_EQ(pin(), self + "\n");
    EXPECT_TRUE(DebugLogCapture::contains("Controller certificate " + self + " pinned at first use"));
    EXPECT_EQ(connect("selfsigned"), 0u) << "the pinned certificate";

    // Also a certificate outside the CA, but not the pinned one: it must be refused before the
    // password is sent, and the pin must not be replaced.
    EXPECT_EQ(connect("default"), uint32_t(EACCES));
    EXPECT_EQ(loginsSent(), 0) << "no login reached the other controller";
    EXPECT_EQ(secure()["counts"]["logins"].asInt(), 0);
    EXPECT_TRUE(DebugLogCapture::contains("Controller certificate " + factory + " doesn't match the pin"));
    EXPECT_TRUE(DebugLogCapture::contains("or remove it to pin the certificate at the next connection"));
    EXPECT_EQ(pin(), self + "\n") << "the pin stays";

    ASSERT_TRUE(QFile::remove(zqsrv::kControllerCertificatePinFile));
    EXPECT_EQ(connect("default"), 0u);
    EXPECT_EQ(pin(), factory + "\n");
}

TEST_F(KvatSecPin, PinsWrittenByAnAdministrator)
{
    std::string colons;
    // Builds the colon-separated uppercase form, two digits at a time: 64 digits give 32 pairs and
    // 31 colons.
    for (size_t i = 0; i < 64; i += 2)
        colons += (i ? ":" : "") +
                  QByteArray::fromStdString(fingerprintOf("selfsigned").substr(i, 2)).toUpper().toStdString();
    // Case, colons and surrounding blanks are ignored, but all 64 digits must be there: dropping
    // the first pair is refused. An empty file is refused as well; it doesn't count as a missing
    // one, so it never leads to pinning at first use.
    const struct {
        std::string content;
        uint32_t result;
    } cases[] = {
        {colons + "\n", 0},
        {"  " + fingerprintOf("selfsigned") + "  \n", 0},
        {fingerprintOf("default"), EACCES},
        {fingerprintOf("selfsigned").substr(2), EACCES},
        {"not a fingerprint", EACCES},
        {"", EACCES},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(orvtest::writeTextFile(zqsrv::kControllerCertificatePinFile, QByteArray::fromStdString(c.content)));
        EXPECT_EQ(connect("selfsigned"), c.result) << c.content;
        EXPECT_EQ(pin(), c.content) << "never rewritten";
    }
}

TEST_F(KvatSecPin, APinThatCannotBeRecordedRefusesTheController)
{
    // A small disk filled to the end is mounted over the pin's directory, so writing the pin
    // fails. The controller must then be refused, because accepting it unrecorded would let a
    // different one in at the next connection.
    ASSERT_TRUE(orvtest::mountSmallDisk("/opt/orv/vital"));
    ASSERT_TRUE(orvtest::fillDisk("/opt/orv/vital"));
    EXPECT_EQ(connect("selfsigned"), uint32_t(EACCES));
    EXPECT_EQ(loginsSent(), 0);
    EXPECT_FALSE(QFile::exists(zqsrv::kControllerCertificatePinFile));
    EXPECT_TRUE(DebugLogCapture::contains("Can't record the controller certificate"));
    const QStringList left = QDir("/opt/orv/vital").entryList(QDir::Files);
    EXPECT_EQ(left, QStringList{"filler"}) << "no temporary file is left";
}

// --- without the crypto library ---

TEST_F(KvatSecTest, WithoutCryptoOnlyTheStatusQueryGoesOut)
{
    const struct {
        int generation;
        uint32_t result;
    } cases[] = {{5, EACCES}, {4, 0}};
    // One simulator: a new one could not load its own crypto any more.
    ASSERT_TRUE(startSimulator("rsa2048"));
    // Has to come after the simulator has loaded its crypto and before startLibrary, so that only
    // the library under test goes without.
    if (!orvtest::hideTlsLibrary())
        GTEST_SKIP() << "cannot hide the TLS library here";
    for (const auto& c : cases) {
        Json::Value state;
        state["generation"] = c.generation;
        // Switches the running simulator to the other generation. Generation 5 needs encryption
        // and is refused; generation 4 works in clear and still opens.
        sim->setState(state);
        sim->clearLog();
        startLibrary();
        // Accepted even without crypto; the failure shows only when a channel is opened.
        EXPECT_EQ(usePassword(), 0u);
        HCHANNEL ch = nullptr;
        EXPECT_EQ(open(&ch), c.result) << c.generation;
        // Every packet that arrived must be the status query 0x0002, or 0x0FFF as well where the
        // open succeeds. Anything else would mean that a handshake or login was attempted without
        // crypto.
        for (const SimEvent& e : ControllerSimulator::packets(sim->log(), "in"))
            EXPECT_TRUE(e.command == 0x0002 || (c.result == 0 && e.command == 0x0FFF))
                << "generation " << c.generation << " got command " << e.command;
        EXPECT_EQ(sent({0x0002}) > 0, true);
        KvatTerminate();
        started = false;
    }
    EXPECT_TRUE(DebugLogCapture::contains("KvatSec_Initialize: Crypto services aren't available."));
}

// --- module credentials ---

TEST_F(KvatSecTest, CredentialResultsAsTheChannelReportsThem)
{
    ASSERT_TRUE(startSimulator("rsa2048"));
    startLibrary();
    HCHANNEL ch = nullptr;
    ASSERT_EQ(open(&ch), 0u) << "no credentials: an encrypted channel without a session";
    uint8_t key[32];
    uint32_t length = sizeof key;
    EXPECT_EQ(KvatGetSessionKey(ch, key, &length), uint32_t(EOPNOTSUPP));
    EXPECT_EQ(KvatCredentialsReady(), 0);
    EXPECT_EQ(KvatUseCredentials(nullptr), uint32_t(EINVAL));
    zqsrv::Credentials c;
    // Choosing no credentials explicitly counts as ready, unlike never having chosen, which gave 0
    // above. That row comes first, so the rows after it also show that a failed call takes the
    // readiness away.
    const struct {
        uint32_t type;
        uint32_t result;
        int ready;
    } cases[] = {
        {zqsrv::kCredentialNone, 0, 1},
        {zqsrv::kCredentialSystemService, EOPNOTSUPP, 0},
        {zqsrv::kCredentialCertificateFiles, EINVAL, 0},  // no files named
        {10, EINVAL, 0},
    };
    for (const auto& k : cases) {
        zqsrv::InitCredentials(c);
        c.CredentialType = k.type;
        EXPECT_EQ(KvatUseCredentials(&c), k.result) << k.type;
        EXPECT_EQ(KvatCredentialsReady(), k.ready) << k.type;
    }
    EXPECT_EQ(useCertificate("rsa1024"), uint32_t(EIO)) << "a client key below 2048 bits (-19)";
    // Setting credentials sends nothing by itself, and the channel opened earlier isn't logged in
    // afterwards.
    EXPECT_EQ(loginsSent(), 0);
    // This channel still has no session, and with 32 bytes the answer was EOPNOTSUPP. ERANGE here
    // shows that the buffer size is checked first.
    length = 16;
    EXPECT_EQ(KvatGetSessionKey(ch, key, &length), uint32_t(ERANGE));
}

TEST_F(KvatSecTest, CredentialsReplacedWhileAnotherThreadLogsIn)
{
    // The service replaces the credentials on one thread while a channel of
    // the module (the blackbox client's) may be prepared on another: every
    // login takes one whole record, never one half freed.
    ASSERT_TRUE(startSimulator("rsa2048"));
    startLibrary();
    ASSERT_EQ(usePassword(), 0u);
    HCHANNEL ch = nullptr;
    ASSERT_EQ(open(&ch), 0u);
    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    // Alternates between the two kinds of credentials until told to stop. Both helpers work on
    // locals and touch no fixture member, so they don't race with the resets on the main thread.
    std::thread replacer([&] {
        for (bool certificate = true; !done.load(); certificate = !certificate)
            refused += (certificate ? useCertificate("p384") : usePassword()) != 0;
    });
    constexpr int kResets = 12;
    // Failures are counted, not asserted: a fatal assertion would return before the join, and
    // destroying a joinable std::thread ends the process.
    int failed = 0;
    for (int i = 0; i < kResets; ++i)
        failed += KvatReset(ch, 1) != 0;
    // Must be set before the join, or the replacer would never leave its loop.
    done = true;
    replacer.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(refused.load(), 0);
    const Json::Value counts = secure()["counts"];
    // One login from open() plus one per reset, 13 in all; no echo is needed, since the reset
    // itself prepares the channel again.
    EXPECT_EQ(counts["logins"].asInt(), 1 + kResets) << "each preparation logged in";
    EXPECT_EQ(counts["failed_logins"].asInt(), 0);
}

// Credentials are accepted and stay ready, but a generation 4 controller must never see them: no
// certificate request, key agreement or login, and no packet with the encryption flag.
TEST_F(KvatSecTest, GenerationFourStaysPlainWithCredentials)
{
    ASSERT_TRUE(startSimulator("rsa2048", R"("generation": 4)"));
    startLibrary();
    ASSERT_EQ(usePassword(), 0u);
    HCHANNEL ch = nullptr;
    ASSERT_EQ(open(&ch), 0u);
    EXPECT_EQ(echo(ch, 32), 0u);
    EXPECT_EQ(sent({kCertificateRequest, kKeyAgreement}), 0);
    EXPECT_EQ(loginsSent(), 0);
    for (const SimEvent& e : ControllerSimulator::packets(sim->log(), "in"))
        EXPECT_EQ(e.flags & 1, 0);
    EXPECT_EQ(KvatCredentialsReady(), 1);
}

}  // namespace
