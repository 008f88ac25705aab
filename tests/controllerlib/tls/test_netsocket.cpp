// The TLS socket against the simulator's HTTPS listener: verification by
// chain and by name, the server name sent only for names, the client
// certificate, line and buffered reads, and a peer that hangs up.
#include "httpsfixture.h"
#include "orvctl/errors.h"
#include "orvctl/netsocket.h"

#include <csignal>
#include <gtest/gtest.h>
#include <json/value.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace zqsrv;

namespace {

class TlsSocket : public orvtest::HttpsListenerTest
{
protected:
    // One request the listener answers (or bends, when a fault is armed).
    void sendRequest(NetSocket& socket, const char* uri = "/redfish/v1")
    {
        const std::string text = std::string("GET ") + uri + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
        ASSERT_EQ(socket.WriteString(text.c_str()), 0);
        ASSERT_EQ(socket->Flush(), 0);
    }
    // The records once the listener's thread has finished the handshake.
    std::vector<orvtest::HttpsConnectionRecord> settledRecords(size_t count)
    {
        std::vector<orvtest::HttpsConnectionRecord> records;
        for (int i = 0; i < 400; ++i) {
            records = sim().httpsConnections();
            bool settled = records.size() == count;
            for (const auto& r : records)
                settled = settled && (r.handshakes > 0 || !r.closedBy.empty());
            if (settled)
                break;
            usleep(5000);
        }
        return records;
    }
    void armRaw(const std::string& text)
    {
        Json::Value fault;
        fault["cmd"] = "fault";
        fault["op"] = "https";
        fault["kind"] = "raw";
        fault["text"] = text;
        ASSERT_TRUE(sim().command(fault)["ok"].asBool());
    }
};

}  // namespace

TEST_F(TlsSocket, VerifiesChainAndNameAndSendsServerNameOnlyForNames)
{
    struct Case {
        const char* certificate;  // what the listener presents
        const char* host;
        int rc;
        const char* sni;  // null: none sent
    };
    const Case cases[] = {
        {"localhost", "localhost", 0, "localhost"},
        {"localhost", "127.0.0.1", 0, nullptr},
        {"otherhost", "localhost", kCertificateNameMismatch, "localhost"},
        {"otherhost", "127.0.0.1", kCertificateNameMismatch, nullptr},
        {"untrusted", "localhost", kCannotValidateChain, "localhost"},
        {"untrusted", "127.0.0.1", kCannotValidateChain, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " / " + c.host);
        setState(std::string(R"({"https_certificate": ")") + c.certificate + "\"}");
        sim().httpsConnections(true);
        NetSocket socket;
        EXPECT_EQ(socket->Connect(c.host, uint32_t(port()), true, nullptr), c.rc);
        EXPECT_EQ(socket.IsConnected(), c.rc == 0);
        const auto records = settledRecords(1);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].hasSni, c.sni != nullptr);
        EXPECT_EQ(records[0].sni, c.sni ? c.sni : "");
        EXPECT_EQ(records[0].handshakes, c.rc == 0 ? 1 : 0);
        EXPECT_TRUE(records[0].clientSubject.empty());
    }
}

TEST_F(TlsSocket, RefusesBadArgumentsASecondConnectAndNoListener)
{
    NetSocket socket;
    EXPECT_EQ(socket->Connect("", uint32_t(port()), true, nullptr), kInvalidParameter);
    EXPECT_EQ(socket->Connect(nullptr, uint32_t(port()), true, nullptr), kInvalidParameter);
    EXPECT_EQ(socket->Connect("localhost", 0, true, nullptr), kInvalidParameter);
    ASSERT_EQ(socket->Connect("localhost", uint32_t(port()), true, nullptr), 0);
    EXPECT_EQ(socket->Connect("localhost", uint32_t(port()), true, nullptr), kInvalidOperation);
    EXPECT_TRUE(socket.IsConnected());
    socket->Close();
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_EQ(socket->Connect("localhost", uint32_t(port()), true, nullptr), 0);
    socket->Close();
    EXPECT_EQ(orvtest::ControllerSimulator::handshakes(settledRecords(2)), 2);

    // A port nobody listens on: the one the simulator had before it stopped.
    const int gone = port();
    sim().stop();
    EXPECT_EQ(socket->Connect("127.0.0.1", uint32_t(gone), true, nullptr), kCannotConnect);
    EXPECT_FALSE(socket.IsConnected());
}

TEST_F(TlsSocket, PresentsTheClientCertificateOfAKind8Record)
{
    struct Case {
        const char* stem;
        const char* subject;  // as the listener saw it; null: refused by the listener
    };
    const Case cases[] = {{nullptr, ""}, {"rsa2048", "O=Orv Test,CN=controller rsa2048"}, {"untrusted", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem ? c.stem : "no certificate");
        sim().httpsConnections(true);
        const Credentials* record = c.stem ? clientCertificate(c.stem) : nullptr;
        ASSERT_TRUE(!c.stem || record);
        NetSocket socket;
        ASSERT_EQ(socket->Connect("localhost", uint32_t(port()), true, record), 0);
        const auto records = settledRecords(1);
        ASSERT_EQ(records.size(), 1u);
        if (c.subject) {
            EXPECT_EQ(records[0].handshakes, 1);
            EXPECT_EQ(records[0].clientSubject, c.subject);
        } else {
            // The listener's client CA does not trust it: its handshake fails.
            EXPECT_EQ(records[0].handshakes, 0);
            EXPECT_EQ(records[0].closedBy, "handshake");
        }
    }
}

// A line comes whole, however the TLS records or the read buffer cut it, up
// to 64 KiB with its line end; a longer one is refused, never split into a
// cut line and a bogus next one.
TEST_F(TlsSocket, LinesAreReadWholeUpTo64KiBAndKeepTheirLineEnd)
{
    NetSocket socket;
    ASSERT_EQ(socket->Connect("localhost", uint32_t(port()), true, nullptr), 0);
    const std::string longest = std::string(NetSocket::kMaxLine - 2, 'b') + "\r\n";
    armRaw(std::string(5000, 'a') + "\r\nshort\n" + longest + std::string(NetSocket::kMaxLine, 'c') + "\r\nnext\n");
    sendRequest(socket);
    String line;
    ASSERT_EQ(socket.ReadLine(line), 0);
    EXPECT_EQ(std::string(line.Data(), line.Length()), std::string(5000, 'a') + "\r\n");
    ASSERT_EQ(socket.ReadLine(line), 0);
    EXPECT_STREQ(line.Data(), "short\n");
    ASSERT_EQ(socket.ReadLine(line), 0);
    EXPECT_TRUE(std::string(line.Data(), line.Length()) == longest);
    EXPECT_EQ(socket.LastResult(), 0);
    EXPECT_EQ(socket.ReadLine(line), kInvalidDataFormat);
    EXPECT_TRUE(line.IsEmpty());
    // The buffer form delivers what fits, the rest comes next.
    NetSocket second;
    ASSERT_EQ(second->Connect("localhost", uint32_t(port()), true, nullptr), 0);
    armRaw("abcdefgh\n");
    sendRequest(second);
    char buffer[5];
    uint32_t count = 0;
    ASSERT_EQ(second->ReadLine(buffer, sizeof buffer, count), 0);
    EXPECT_STREQ(buffer, "abcd");
    ASSERT_EQ(second->ReadLine(buffer, sizeof buffer, count), 0);
    EXPECT_STREQ(buffer, "efgh");
    ASSERT_EQ(second->ReadLine(buffer, sizeof buffer, count), 0);
    EXPECT_STREQ(buffer, "\n");
    EXPECT_EQ(count, 1u);
}

TEST_F(TlsSocket, ABufferedReadReturnsWhatArrivedBeforeTheEnd)
{
    NetSocket socket;
    ASSERT_EQ(socket->Connect("localhost", uint32_t(port()), true, nullptr), 0);
    armRaw("abcdef");  // then the listener hangs up
    sendRequest(socket);
    char buffer[10];
    uint32_t count = 99;
    EXPECT_EQ(socket->Read(buffer, sizeof buffer, count), 0);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(std::string(buffer, count), "abcdef");
    // After the end: nothing more, and an error or the end again.
    count = 99;
    const int rc = socket->Read(buffer, sizeof buffer, count);
    EXPECT_TRUE(rc == kIoError || rc == 0) << rc;
    EXPECT_EQ(count, 0u);
}

TEST_F(TlsSocket, WritingToAPeerThatHungUpFailsWithoutEndingTheProcess)
{
    // The process keeps the default SIGPIPE action: were the signal raised
    // unblocked, this test program would end here.
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    ASSERT_EQ(current.sa_handler, SIG_DFL);
    NetSocket socket;
    ASSERT_EQ(socket->Connect("localhost", uint32_t(port()), true, nullptr), 0);
    Json::Value fault;
    fault["cmd"] = "fault";
    fault["op"] = "https";
    fault["kind"] = "hangup";
    ASSERT_TRUE(sim().command(fault)["ok"].asBool());
    sendRequest(socket);
    const std::vector<char> block(1 << 20, 'x');
    int rc = 0;
    for (int i = 0; i < 64 && rc == 0; ++i) {
        rc = socket->Write(block.data(), uint32_t(block.size()));
        if (rc == 0)
            rc = socket->Flush();
    }
    EXPECT_EQ(rc, kIoError);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}
