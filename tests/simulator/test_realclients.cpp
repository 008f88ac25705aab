// The simulator's HTTPS endpoint against Redfish clients nobody here wrote:
// Debian's redfishtool and python3-sushy log in, list the Systems and
// Managers collections, read a member and log out, over the listener as it
// answers by default and as real services answer (HTTP/1.0, bodies that end
// at the close, no Connection header, their headers, empty errors, writes
// answered 204, paged collections).
#include "controllersimulator.h"
#include "testsupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <algorithm>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <memory>
#include <string>
#include <vector>

using orvtest::ControllerSimulator;

namespace {

// The account that both clients log in with: redfishtool gets it through -u and -p, the sushy
// script as its last two arguments. The 201 each test expects for the session POST depends on the
// simulator accepting this pair.
constexpr const char* kUser = "Administrator";
constexpr const char* kPassword = "orvsim-password";
constexpr const char* kRealService = R"({"https_version": "1.0", "https_framing": "close",
    "https_connection_header": false, "service_headers": true, "empty_errors": true, "write_no_content": true})";

// Two systems, for a collection that takes two pages.
const char* const kSystems = R"({"@odata.id": "/redfish/v1/Systems/",
    "@odata.type": "#ComputerSystemCollection.ComputerSystemCollection", "Name": "Computer System Collection",
    "Members": [{"@odata.id": "/redfish/v1/Systems/1/"}, {"@odata.id": "/redfish/v1/Systems/2/"}],
    "Members@odata.count": 2})";

// Splices the id into four places: for 2 they give the @odata.id, Id "2", SerialNumber "SIM0002"
// and the reset target under Systems/2. The tests compare these serial numbers, and the ids must
// match the members in kSystems.
std::string systemResource(int id)
{
    const std::string n = std::to_string(id);
    return R"({"@odata.id": "/redfish/v1/Systems/)" + n +
           R"(/", "@odata.type": "#ComputerSystem.v1_10_0.ComputerSystem",
    "Id": ")" +
           n + R"(", "Name": "Computer System", "SystemType": "Physical", "Manufacturer": "Orv Simulated",
    "SerialNumber": "SIM000)" +
           n + R"(", "PowerState": "On", "Status": {"State": "Enabled", "Health": "OK"},
    "Boot": {"BootSourceOverrideEnabled": "Disabled", "BootSourceOverrideTarget": "None",
             "BootSourceOverrideTarget@Redfish.AllowableValues": ["None", "Pxe", "Cd", "Hdd"]},
    "Actions": {"#ComputerSystem.Reset": {"target": "/redfish/v1/Systems/)" +
           n + R"(/Actions/ComputerSystem.Reset",
                "ResetType@Redfish.AllowableValues": ["On", "ForceOff", "GracefulRestart"]}},
    "Links": {"ManagedBy": [{"@odata.id": "/redfish/v1/Managers/1/"}]}})";
}

// What a client process left behind. rc stays -1 if the program did not start, and is -1 too if it
// crashed, so err should go into the failure message.
struct ClientRun {
    int rc = -1;
    std::string out, err;
};

// GoogleTest builds a new fixture for each test, so the tests share no simulator. The two passes
// inside one test do share theirs, and with it the session totals, the journal and the state.
class RealClientsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ORV_REQUIRE_SANDBOX();
        // A fatal failure in SetUp keeps the test body from running, so the tests may use caFile,
        // sim and port unchecked.
        const std::string ca = ControllerSimulator::httpsCaFile();
        ASSERT_FALSE(ca.empty());
        caFile = QString::fromStdString(ca);
        sim = std::make_unique<ControllerSimulator>(R"({"https": {}})");
        ASSERT_TRUE(sim->running()) << sim->startError();
        port = sim->httpsPort();
        ASSERT_GT(port, 0);
        // Each resource is an index.json in the directory named by its URI, below the simulator's
        // tree: /redfish/v1/Systems/2/ comes from Systems/2/index.json. The path needs sim->dir(),
        // hence the simulator is created first.
        const QString tree = QString::fromStdString(sim->dir()) + QStringLiteral("/tree/redfish/v1/Systems");
        ASSERT_TRUE(orvtest::writeTextFile(tree + QStringLiteral("/index.json"), kSystems));
        for (int id : {1, 2})
            ASSERT_TRUE(orvtest::writeTextFile(tree + QStringLiteral("/%1/index.json").arg(id),
                                               QByteArray::fromStdString(systemResource(id))));
    }
    ClientRun run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Python's requests library takes its trusted certificates from this file, which lets a
        // client verify a listener whose certificate comes from the test CA.
        environment.insert(QStringLiteral("REQUESTS_CA_BUNDLE"), caFile);
        // An inherited proxy setting could otherwise send these local requests to a proxy instead
        // of the simulator.
        environment.insert(QStringLiteral("NO_PROXY"), QStringLiteral("*"));
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        ClientRun r;
        if (!process.waitForStarted(10000)) {
            r.err = program.toStdString() + " does not start: install it (scripts/setup.sh)";
            return r;
        }
        // The client sees end of file on its standard input, so a prompt cannot leave it waiting
        // for an answer.
        process.closeWriteChannel();
        process.waitForFinished(120000);
        // The exit code has no meaning after a crash, so that case is mapped to -1.
        r.rc = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.out = process.readAllStandardOutput().toStdString();
        r.err = process.readAllStandardError().toStdString();
        return r;
    }
    // Each call is a process of its own with its own session: the Session authentication is what
    // produces the login POST and the closing DELETE that the journal is checked for. The command
    // goes after the shared options.
    ClientRun redfishtool(const QStringList& command)
    {
        QStringList arguments{QStringLiteral("-r"), QStringLiteral("127.0.0.1:%1").arg(port),
                              QStringLiteral("-u"), kUser,
                              QStringLiteral("-p"), kPassword,
                              QStringLiteral("-A"), QStringLiteral("Session"),
                              QStringLiteral("-S"), QStringLiteral("Always"),
                              QStringLiteral("-n")};
        return run(QStringLiteral("redfishtool"), arguments + command);
    }
    // "METHOD uri status" of each request since the journal was last read.
    std::vector<std::string> journal()
    {
        std::vector<std::string> lines;
        // A null status is written as "-", as in "GET /uri -"; converted to a number it would read
        // as 0.
        for (const Json::Value& e : sim->redfishJournal(true))
            lines.push_back(e["method"].asString() + " " + e["uri"].asString() + " " +
                            (e["status"].isNull() ? "-" : std::to_string(e["status"].asInt())));
        return lines;
    }
    static Json::Value parse(const std::string& text)
    {
        Json::Value value;
        // ASSERT macros need a function returning void, so this one uses EXPECT: bad text fails
        // the test, but the caller still goes on with the returned value.
        EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
        return value;
    }
    // The answers the listener and the service give as real services do.
    void speakAsARealService(bool paged)
    {
        Json::Value state = parse(kRealService);
        // One member per page splits the two systems of kSystems over two pages, the second
        // requested with $skip=1.
        if (paged)
            state["page_size"] = 1;
        sim->setState(state);
    }

    std::unique_ptr<ControllerSimulator> sim;
    QString caFile;
    int port = 0;
};

}  // namespace

TEST_F(RealClientsTest, RedfishtoolLogsInListsReadsAndLogsOut)
{
    // The default pass must come first, because the state set for the real service is not undone.
    for (const bool real : {false, true}) {
        SCOPED_TRACE(real ? "as a real service" : "by default");
        // redfishtool follows the next links of a paged collection.
        if (real)
            speakAsARealService(true);
        // Predicts the id of the next session from the logins so far, so it must be read before
        // the client runs. With no logins yet it is "1"; after three runs with one login each it
        // is "4".
        const std::string session = std::to_string(sim->sessions()["logins"].asInt() + 1);
        const ClientRun systems = redfishtool({QStringLiteral("Systems"), QStringLiteral("list")});
        ASSERT_EQ(systems.rc, 0) << systems.err;
        const Json::Value listed = parse(systems.out);
        ASSERT_EQ(listed["Members"].size(), 2u) << systems.out;
        EXPECT_EQ(listed["Members"][1]["@odata.id"].asString(), "/redfish/v1/Systems/2/");
        std::vector<std::string> expected{"GET /redfish/v1/ 200", "POST /redfish/v1/SessionService/Sessions/ 201",
                                          "GET /redfish/v1/Systems/ 200"};
        if (real)
            expected.push_back("GET /redfish/v1/Systems/?$skip=1 200");
        // After the list, redfishtool reads each member and then deletes its session. The
        // comparison is exact, so an extra, missing or reordered request fails the test.
        for (const std::string& line :
             {std::string("GET /redfish/v1/Systems/1/ 200"), std::string("GET /redfish/v1/Systems/2/ 200"),
              "DELETE /redfish/v1/SessionService/Sessions/" + session + " 204"})
            expected.push_back(line);
        EXPECT_EQ(journal(), expected);

        const ClientRun managers = redfishtool({QStringLiteral("Managers"), QStringLiteral("list")});
        ASSERT_EQ(managers.rc, 0) << managers.err;
        EXPECT_EQ(parse(managers.out)["Members"][0]["@odata.id"].asString(), "/redfish/v1/Managers/1/");
        const ClientRun member =
            redfishtool({QStringLiteral("Systems"), QStringLiteral("-I"), QStringLiteral("2"), QStringLiteral("get")});
        ASSERT_EQ(member.rc, 0) << member.err;
        EXPECT_EQ(parse(member.out)["SerialNumber"].asString(), "SIM0002");
        // Drops the requests of the last two runs, which would otherwise stand before the next
        // pass's expected lines.
        journal();
        const Json::Value sessions = sim->sessions();
        EXPECT_EQ(sessions["logins"].asInt(), sessions["logouts"].asInt());
        EXPECT_EQ(sessions["live"].size(), 0u);
    }
}

TEST_F(RealClientsTest, SushyLogsInListsReadsAndLogsOut)
{
    const QString script = orvtest::sourceDir() + QStringLiteral("/tests/simulator/sushyclient.py");
    for (const bool real : {false, true}) {
        SCOPED_TRACE(real ? "as a real service" : "by default");
        // This client reads the first page of a collection only.
        if (real)
            speakAsARealService(false);
        // The result is ignored; the call is for its effect on the record, so that connections[0]
        // below belongs to this pass's client.
        sim->httpsConnections(true);
        const ClientRun r = run(QStringLiteral("/usr/bin/python3"), {script, QString::number(port), kUser, kPassword});
        ASSERT_EQ(r.rc, 0) << r.err;
        const Json::Value read = parse(r.out);
        EXPECT_EQ(read["systems"].size(), 2u) << r.out;
        EXPECT_EQ(read["system"][1].asString(), "SIM0001");
        EXPECT_EQ(read["managers"][0].asString(), "/redfish/v1/Managers/1");
        EXPECT_EQ(read["manager"].asString(), "1");
        const std::vector<std::string> lines = journal();
        // Guards the indexing, back() and substr() below against a short journal.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "GET /redfish/v1/ 200");
        EXPECT_EQ(lines[1], "POST /redfish/v1/SessionService/Sessions/ 201");
        // rfind with position 0 is a prefix test. The session id after the prefix is left open,
        // and only the login and logout have fixed places; the reads between them may come in any
        // order.
        EXPECT_EQ(lines.back().rfind("DELETE /redfish/v1/SessionService/Sessions/", 0), 0u);
        EXPECT_EQ(lines.back().substr(lines.back().size() - 3), "204");
        for (const char* request :
             {"GET /redfish/v1/Systems/ 200", "GET /redfish/v1/Managers/ 200", "GET /redfish/v1/Managers/1 200"})
            EXPECT_NE(std::find(lines.begin(), lines.end(), request), lines.end()) << request;
        EXPECT_EQ(sim->sessions()["live"].size(), 0u);
        // It verified the listener's certificate against the test CA, by name.
        const auto connections = sim->httpsConnections();
        ASSERT_FALSE(connections.empty());
        // TLS clients send a server name only for host names, not for IP addresses, so this also
        // shows that the script connected by name.
        EXPECT_EQ(connections[0].sni, "localhost");
        EXPECT_EQ(connections[0].handshakes, 1);
    }
}
