/*
 * Starts the Python controller simulator for a test and steers it through a Unix socket in a
 * directory of its own. The constructor writes the configuration, runs the start command and waits
 * for it to finish; only then does the object count as running. Most other methods build a JSON
 * request and pass it to command, which opens a fresh connection, sends one line and reads one
 * line back. Some hand the answer back as JSON, others unpack it into plain records. Repository
 * components go another way, as files written below the simulator's directory, and the packet
 * filters work on a log fetched earlier.
 */
#include "controllersimulator.h"

#include "ctlcryptofixtures.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Handed to posix_spawn, so the simulator inherits the test's environment.
extern char** environ;

namespace orvtest {
namespace {

// Atomic, so simulators created on different threads still get different numbers.
std::atomic<int> g_counter{0};

std::string simulatorScript()
{
    return std::string(ORV_SOURCE_DIR) + "/tests/simulator/orvsim.py";
}

// The error text is filled in only when parsing fails and the caller passed somewhere to put it.
bool parseJson(const std::string& text, Json::Value& out, std::string* error = nullptr)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    const bool ok = reader->parse(text.data(), text.data() + text.size(), &out, &errors);
    if (!ok && error)
        *error = errors;
    return ok;
}

std::string compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    // An empty indentation puts the whole value on one line. The control protocol needs this,
    // since a line end closes a request.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

std::string fromHex(const std::string& hex)
{
    std::string out;
    // Two digits make one byte, so "0aff" gives the bytes 10 and 255. An odd digit at the end is
    // ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// A constructor has no result to return, so a failed start shows in three ways: a recorded test
// failure, the reason in startError_, and running_ staying false. Execution goes on after it, so a
// test should check running() before it uses the object.
ControllerSimulator::ControllerSimulator(const std::string& config)
{
    // The process id keeps parallel test programs apart and the counter keeps simulators within
    // one program apart, as in /tmp/orvsim-4711-0 and /tmp/orvsim-4711-1.
    dir_ = "/tmp/orvsim-" + std::to_string(::getpid()) + "-" + std::to_string(g_counter++);
    ::mkdir(dir_.c_str(), 0755);
    Json::Value parsed;
    std::string error;
    // Valid JSON that is not an object, such as a list, is refused as well, because the code below
    // looks up members by name.
    if (!parseJson(config, parsed, &error) || !parsed.isObject()) {
        startError_ = "bad simulator config: " + error;
        ADD_FAILURE() << startError_;
        return;
    }
    // The fixture certificates are filled in only when the configuration asks for HTTPS without
    // naming any; a "certs" entry given by the test is kept.
    if (parsed.isMember("https") && parsed["https"].isObject() && !parsed["https"].isMember("certs")) {
        const QString certs = ctlCryptoFixtureDir();
        if (certs.isEmpty()) {
            startError_ = "no certificate fixtures for the HTTPS listener";
            ADD_FAILURE() << startError_;
            return;
        }
        parsed["https"]["certs"] = certs.toStdString();
    }
    const std::string configPath = dir_ + "/config.json";
    std::ofstream(configPath) << compact(parsed);

    const std::string script = simulatorScript();
    const std::string owner = std::to_string(::getpid());
    const char* argv[] = {"/usr/bin/python3", script.c_str(),     "start",   "--dir",       dir_.c_str(),
                          "--config",         configPath.c_str(), "--owner", owner.c_str(), nullptr};
    const auto begin = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        startError_ = std::string("cannot run the simulator: ") + std::strerror(errno);
        ADD_FAILURE() << startError_;
        return;
    }
    int status = 0;
    // A signal can interrupt the wait, which is then repeated. Without the repeat, status would
    // still be 0 and would read as a successful start.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Covers launching the process and the whole run of the start command, but not writing the
    // configuration.
    startMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream log(dir_ + "/orvsim.log");
        std::stringstream text;
        text << log.rdbuf();
        // The number is the raw wait status, not the exit code: on Linux an exit code of 1 appears
        // as 256. The simulator's log is added because its directory is not shown to the test
        // otherwise.
        startError_ = "the simulator did not start (status " + std::to_string(status) + "): " + text.str();
        ADD_FAILURE() << startError_;
        return;
    }
    running_ = true;
}

ControllerSimulator::~ControllerSimulator()
{
    stop();
}

void ControllerSimulator::stop()
{
    // Makes a second call harmless, so a test may stop the simulator itself before the destructor
    // does. It also skips simulators that never started.
    if (!running_)
        return;
    running_ = false;
    Json::Value request;
    request["cmd"] = "stop";
    // The answer is not checked, since the vanishing pid file is what counts. The wait below gives
    // up silently after 5000 sleeps of a millisecond, at least five seconds in all.
    command(request);
    // Its sockets are gone once its pid file is.
    for (int i = 0; i < 5000 && fileExists(dir_ + "/orvsim.pid"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Reports trouble only in its return value, as "ok": false with an "error" text, and records no
// test failure. Callers that need success must check "ok" themselves or go through commandOk or
// the text overload.
Json::Value ControllerSimulator::command(const Json::Value& request)
{
    Json::Value failure;
    failure["ok"] = false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir_ + "/control.sock";
    // The path must fit the address field, 108 bytes on Linux; a longer one would be cut and the
    // connection would fail. The short directory name under /tmp keeps it well below that.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        failure["error"] = "no control socket";
        return failure;
    }
    const std::string line = compact(request) + "\n";
    size_t sent = 0;
    while (sent < line.size()) {
        // MSG_NOSIGNAL turns a connection closed by the simulator into an error return instead of
        // a signal that would end the test program. The loop is needed because send may take only
        // part of the line.
        const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    std::string answer;
    char chunk[65536];
    // An answer can arrive in several pieces, so reading goes on until a line end closes it or the
    // connection ends. No timeout is set: a simulator that stays silent with the connection open
    // blocks the test here.
    while (answer.empty() || answer.back() != '\n') {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        answer.append(chunk, size_t(n));
    }
    ::close(fd);
    Json::Value parsed;
    // An empty answer or one cut off in the middle does not parse and is reported as "no answer".
    if (!parseJson(answer, parsed)) {
        failure["error"] = "no answer";
        return failure;
    }
    return parsed;
}

Json::Value ControllerSimulator::command(const std::string& json)
{
    Json::Value request;
    if (!parseJson(json, request)) {
        ADD_FAILURE() << "bad simulator command: " << json;
        return Json::Value();
    }
    Json::Value answer = command(request);
    // Unlike the JSON overload, this one records a test failure when "ok" is not true. The test
    // still goes on and the caller still gets the answer.
    EXPECT_TRUE(answer["ok"].asBool()) << json << " -> " << compact(answer);
    return answer;
}

void ControllerSimulator::setState(const Json::Value& state)
{
    Json::Value request;
    request["cmd"] = "set";
    request["state"] = state;
    EXPECT_TRUE(command(request)["ok"].asBool());
}

void ControllerSimulator::armFault(const std::string& json)
{
    Json::Value request;
    // ASSERT_TRUE returns from this method on bad JSON, so nothing is sent in that case.
    ASSERT_TRUE(parseJson(json, request)) << json;
    // Set after parsing, so the caller's text needs to describe only the fault, and a "cmd" in it
    // would be replaced.
    request["cmd"] = "fault";
    Json::Value answer = command(request);
    EXPECT_TRUE(answer["ok"].asBool()) << json << " -> " << compact(answer);
}

void ControllerSimulator::clearFaults()
{
    // The explicit std::string picks the text overload. A bare literal converts equally well to
    // Json::Value, and the call would not compile.
    command(std::string(R"({"cmd": "clear_faults"})"));
}

void ControllerSimulator::hold(const std::vector<int>& channels, bool busy)
{
    Json::Value request;
    request["cmd"] = "hold";
    request["busy"] = busy;
    // Created as a list up front, so an empty channel list is sent as [] instead of the field
    // being absent.
    request["channels"] = Json::Value(Json::arrayValue);
    for (int c : channels)
        request["channels"].append(c);
    EXPECT_TRUE(command(request)["ok"].asBool());
}

void ControllerSimulator::hangUp(const std::vector<int>& channels)
{
    Json::Value request;
    request["cmd"] = "hangup";
    request["channels"] = Json::Value(Json::arrayValue);
    for (int c : channels)
        request["channels"].append(c);
    EXPECT_TRUE(command(request)["ok"].asBool());
}

void ControllerSimulator::setLogging(bool enabled)
{
    Json::Value request;
    request["cmd"] = "logging";
    request["enabled"] = enabled;
    EXPECT_TRUE(command(request)["ok"].asBool());
}

std::vector<SimEvent> ControllerSimulator::log(bool clear)
{
    Json::Value request;
    request["cmd"] = "log";
    request["clear"] = clear;
    const Json::Value answer = command(request);
    std::vector<SimEvent> events;
    // A failed command has no "log" member, which reads as null here and gives an empty result
    // without a test failure.
    for (const Json::Value& e : answer["log"]) {
        SimEvent event;
        event.time = e["t"].asDouble();
        event.channel = e["ch"].asInt();
        event.event = e["ev"].asString();
        // These fields may be absent from an event. A default of -1 tells an absent number from a
        // real 0, while an absent length reads as 0 and an absent direction as an empty string.
        event.direction = e.get("dir", "").asString();
        event.length = e.get("len", 0).asInt();
        event.pktLen = e.get("pktlen", -1).asInt();
        event.sequence = e.get("seq", -1).asInt();
        event.command = e.get("cmd", -1).asInt();
        event.service = e.get("svc", -1).asInt();
        event.flags = e.get("flags", -1).asInt();
        event.bytes = fromHex(e.get("hex", "").asString());
        events.push_back(event);
    }
    return events;
}

void ControllerSimulator::clearLog()
{
    command(std::string(R"({"cmd": "clear_log"})"));
}

std::vector<int> ControllerSimulator::clients()
{
    std::vector<int> out;
    const Json::Value answer = command(std::string(R"({"cmd": "clients"})"));
    for (const Json::Value& c : answer["clients"])
        out.push_back(c.asInt());
    return out;
}

bool ControllerSimulator::waitForClients(size_t count)
{
    // Each round asks over a new control connection and then sleeps a millisecond, so giving up
    // takes at least five seconds. The number must match exactly: more clients than asked for do
    // not count.
    for (int i = 0; i < 5000; ++i) {
        if (clients().size() == count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Works on a log the caller has already fetched, so several views can be taken of one log even if
// fetching it cleared it. The order of the events is kept.
std::vector<SimEvent> ControllerSimulator::packets(const std::vector<SimEvent>& log, const std::string& direction)
{
    std::vector<SimEvent> out;
    for (const SimEvent& e : log)
        if (e.event == "packet" && e.direction == direction)
            out.push_back(e);
    return out;
}

std::vector<SimEvent> ControllerSimulator::packetsAfterStatus(const std::vector<SimEvent>& log,
                                                              const std::string& direction)
{
    std::vector<SimEvent> out;
    // A packet is left out only when both its sequence is 0xFF01 and its command is 0x0002; one
    // that matches in just one of them stays.
    for (const SimEvent& e : packets(log, direction))
        if (!(e.sequence == 0xFF01 && e.command == 0x0002))
            out.push_back(e);
    return out;
}

// A negative channel counts the event on all channels.
int ControllerSimulator::count(const std::vector<SimEvent>& log, const std::string& event, int channel)
{
    int n = 0;
    for (const SimEvent& e : log)
        if (e.event == event && (channel < 0 || e.channel == channel))
            ++n;
    return n;
}

std::string HttpsRequestRecord::header(const std::string& name) const
{
    // HTTP header names do not depend on case, so "content-type" finds "Content-Type". The first
    // match wins, and a missing header gives the same empty string as an empty one.
    for (const auto& h : headers)
        if (::strcasecmp(h.first.c_str(), name.c_str()) == 0)
            return h.second;
    return std::string();
}

int ControllerSimulator::httpsPort()
{
    // An answer without a port gives 0, and the text overload has recorded a test failure if the
    // command itself was refused.
    return command(std::string(R"({"cmd": "https"})"))["port"].asInt();
}

int ControllerSimulator::httpsFullPort()
{
    return command(std::string(R"({"cmd": "https_full_port"})"))["port"].asInt();
}

std::vector<HttpsConnectionRecord> ControllerSimulator::httpsConnections(bool clear)
{
    Json::Value request;
    request["cmd"] = "https_records";
    request["clear"] = clear;
    const Json::Value answer = command(request);
    EXPECT_TRUE(answer["ok"].asBool()) << compact(answer);
    std::vector<HttpsConnectionRecord> out;
    for (const Json::Value& c : answer["connections"]) {
        HttpsConnectionRecord r;
        r.id = c["id"].asInt();
        r.handshakes = c["handshakes"].asInt();
        // A null in the answer becomes an empty string, here and in the fields below.
        r.handshakeError = c["handshake_error"].isString() ? c["handshake_error"].asString() : std::string();
        // Kept beside the name, so a client that sent no server name can be told from one that
        // sent an empty one.
        r.hasSni = c["sni"].isString();
        r.sni = r.hasSni ? c["sni"].asString() : std::string();
        r.clientSubject = c["client_subject"].isString() ? c["client_subject"].asString() : std::string();
        r.closedBy = c["closed_by"].isString() ? c["closed_by"].asString() : std::string();
        r.resumed = c["resumed"].asBool();
        for (const Json::Value& q : c["requests"]) {
            HttpsRequestRecord rq;
            rq.method = q["method"].asString();
            rq.uri = q["uri"].asString();
            // Headers arrive as a list of name and value pairs, which keeps their order and lets a
            // name occur more than once.
            for (const Json::Value& h : q["headers"])
                rq.headers.emplace_back(h[0].asString(), h[1].asString());
            rq.length = q["length"].asInt();
            rq.body = q["body"].asString();
            r.requests.push_back(rq);
        }
        out.push_back(r);
    }
    return out;
}

int ControllerSimulator::handshakes(const std::vector<HttpsConnectionRecord>& connections)
{
    int n = 0;
    for (const HttpsConnectionRecord& c : connections)
        n += c.handshakes;
    return n;
}

std::string ControllerSimulator::httpsCaFile()
{
    const QString dir = ctlCryptoFixtureDir();
    // Without fixtures the result is empty, not the misleading path "/ca.pem".
    return dir.isEmpty() ? std::string() : (dir + "/ca.pem").toStdString();
}

Json::Value ControllerSimulator::blobs(bool withBytes)
{
    Json::Value request;
    request["cmd"] = "blobs";
    request["bytes"] = withBytes;
    return command(request)["blobs"];
}

void ControllerSimulator::putBlob(const std::string& nameSpace, const std::string& key, const std::string& bytes,
                                  const std::string& etag)
{
    // The bytes travel as hex because a JSON string holds text, while a blob may hold any byte
    // values, zero included.
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    Json::Value request;
    request["cmd"] = "put_blob";
    request["ns"] = nameSpace;
    request["key"] = key;
    request["hex"] = hex;
    request["etag"] = etag;
    EXPECT_TRUE(command(request)["ok"].asBool());
}

void ControllerSimulator::putPatternBlob(const std::string& nameSpace, const std::string& key, size_t size)
{
    Json::Value request;
    request["cmd"] = "put_blob";
    request["ns"] = nameSpace;
    request["key"] = key;
    // Only the size is sent, so even a large blob needs just a short request.
    request["size"] = Json::UInt64(size);
    EXPECT_TRUE(command(request)["ok"].asBool());
}

std::string ControllerSimulator::patternBytes(size_t size)
{
    std::string out(size, '\0');
    // The values run from 0 to 250 and start over, so index 251 holds 0 again. As 251 does not
    // divide the usual block sizes, data shifted by a block is noticed: index 4096 holds 80, not
    // 0.
    for (size_t i = 0; i < size; ++i)
        out[i] = char(i % 251);
    return out;
}

void ControllerSimulator::scriptRedfish(const std::string& method, const std::string& uri, const Json::Value& answers)
{
    Json::Value request;
    request["cmd"] = "redfish_script";
    request["method"] = method;
    request["uri"] = uri;
    request["answers"] = answers;
    EXPECT_TRUE(command(request)["ok"].asBool());
}

Json::Value ControllerSimulator::redfishJournal(bool clear)
{
    Json::Value request;
    request["cmd"] = "redfish_journal";
    request["clear"] = clear;
    return command(request)["journal"];
}

// Only builds a value and sends nothing. Without message ids the list is present but empty.
Json::Value ControllerSimulator::errorAnswer(int status, const std::vector<std::string>& messageIds)
{
    Json::Value a;
    a["status"] = status;
    a["message_ids"] = Json::Value(Json::arrayValue);
    for (const std::string& id : messageIds)
        a["message_ids"].append(id);
    return a;
}

Json::Value ControllerSimulator::sessions()
{
    const Json::Value answer = command(std::string(R"({"cmd": "sessions"})"));
    EXPECT_TRUE(answer["ok"].asBool()) << compact(answer);
    return answer;
}

void ControllerSimulator::endAllSessions()
{
    EXPECT_TRUE(command(std::string(R"({"cmd": "end_sessions"})"))["ok"].asBool());
}

Json::Value ControllerSimulator::blackbox(bool clear)
{
    Json::Value request;
    request["cmd"] = "blackbox";
    request["clear"] = clear;
    // Returned unchecked, so the caller has to look at "ok" before relying on the rest.
    return command(request);
}

void ControllerSimulator::setBlackboxResult(const std::string& op, int result, int count)
{
    Json::Value request;
    request["cmd"] = "blackbox_result";
    request["op"] = op;
    request["result"] = result;
    request["count"] = count;
    EXPECT_TRUE(command(request)["ok"].asBool());
}

Json::Value ControllerSimulator::providers()
{
    const Json::Value answer = command(std::string(R"({"cmd": "providers"})"));
    EXPECT_TRUE(answer["ok"].asBool()) << compact(answer);
    return answer;
}

Json::Value ControllerSimulator::stores()
{
    return command(std::string(R"({"cmd": "stores"})"))["stores"];
}

Json::Value ControllerSimulator::virtualMedia(bool clearPatches)
{
    Json::Value request;
    request["cmd"] = "virtual_media";
    request["clear"] = clearPatches;
    const Json::Value answer = command(request);
    EXPECT_TRUE(answer["ok"].asBool()) << compact(answer);
    return answer;
}

bool ControllerSimulator::mediaInserted(const std::string& mediaType)
{
    // Held here: a loop over a member of the temporary answer reads a
    // destroyed value.
    const Json::Value media = virtualMedia();
    // The device must both list the media type, spelled exactly like this, and be marked as
    // inserted. Because media is const, a missing member reads as null and is not added.
    for (const Json::Value& device : media["devices"])
        for (const Json::Value& type : device["MediaTypes"])
            if (type.asString() == mediaType && device["Inserted"].asBool())
                return true;
    return false;
}

void ControllerSimulator::setVirtualMediaDevices(const Json::Value& devices)
{
    Json::Value request;
    // The same command as in virtualMedia: sending "devices" makes it a change, and "clear" is
    // left out.
    request["cmd"] = "virtual_media";
    request["devices"] = devices;
    EXPECT_TRUE(command(request)["ok"].asBool());
}

Json::Value ControllerSimulator::repositoryLog()
{
    return command(std::string(R"({"cmd": "repository_log"})"))["log"];
}

Json::Value ControllerSimulator::agentPages(const std::string& tree, bool clearFlags)
{
    Json::Value request;
    request["cmd"] = "agent_pages";
    request["tree"] = tree;
    request["clear_flags"] = clearFlags;
    const Json::Value answer = command(request);
    EXPECT_TRUE(answer["ok"].asBool()) << compact(answer);
    return answer;
}

void ControllerSimulator::setAgentPage(const std::string& tree, const std::string& page, const Json::Value& content)
{
    Json::Value request;
    // This command serves three methods, told apart by the field they send: "content" here,
    // "remove" in removeAgentPage and "registered" in setAgentRegistered.
    request["cmd"] = "agent_page";
    request["tree"] = tree;
    request["page"] = page;
    request["content"] = content;
    commandOk(request);
}

void ControllerSimulator::removeAgentPage(const std::string& tree, const std::string& page)
{
    Json::Value request;
    request["cmd"] = "agent_page";
    request["tree"] = tree;
    request["page"] = page;
    request["remove"] = true;
    commandOk(request);
}

void ControllerSimulator::setAgentRegistered(const std::string& tree, bool registered)
{
    Json::Value request;
    request["cmd"] = "agent_page";
    request["tree"] = tree;
    // No page is named, since the flag concerns the tree as a whole.
    request["registered"] = registered;
    commandOk(request);
}

void ControllerSimulator::setProductPage(const std::string& tree, const std::string& page, const Json::Value& content)
{
    Json::Value request;
    request["cmd"] = "product_page";
    request["tree"] = tree;
    request["page"] = page;
    request["content"] = content;
    commandOk(request);
}

std::string ControllerSimulator::repositoryComponentUri(const std::string& id)
{
    return "/redfish/v1/UpdateService/ComponentRepository/" + id + "/";
}

void ControllerSimulator::setRepositoryComponent(const std::string& id, const Json::Value& content)
{
    // The folders mirror the address from repositoryComponentUri: component "a1" ends up in
    // tree/redfish/v1/UpdateService/ComponentRepository/a1/index.json. The two must be changed
    // together.
    std::string folder = dir_ + "/tree";
    for (const char* part : {"redfish", "v1", "UpdateService", "ComponentRepository"}) {
        // One level per round, because mkdir does not create missing parents. A level that already
        // exists makes mkdir fail, which is harmless and ignored.
        folder += std::string("/") + part;
        ::mkdir(folder.c_str(), 0755);
    }
    folder += "/" + id;
    ::mkdir(folder.c_str(), 0755);
    const std::string file = folder + "/index.json";
    // A null value withdraws the component by removing its index file; the empty folder stays.
    if (content.isNull()) {
        ::unlink(file.c_str());
        return;
    }
    Json::StreamWriterBuilder builder;
    // An existing file is overwritten. No control command is sent, so a failed write is not
    // reported here.
    std::ofstream(file) << Json::writeString(builder, content);
}

void ControllerSimulator::setTaskQueue(const Json::Value& members)
{
    Json::Value request;
    request["cmd"] = "task_queue";
    request["members"] = members;
    commandOk(request);
}

void ControllerSimulator::completeTaskAfter(const std::string& id, int looks, const Json::Value& result,
                                            const std::string& state)
{
    Json::Value request;
    request["cmd"] = "task_completes";
    request["id"] = id;
    request["looks"] = looks;
    request["state"] = state;
    request["result"] = result;
    commandOk(request);
}

void ControllerSimulator::hideTask(const std::string& id, const Json::Value& looks)
{
    Json::Value request;
    request["cmd"] = "task_missing";
    request["id"] = id;
    // Passed on as JSON, so the caller is not limited to a single number as in completeTaskAfter.
    request["looks"] = looks;
    commandOk(request);
}

void ControllerSimulator::holdRequest(const std::string& method, const std::string& uri, int skip, bool apply,
                                      bool release)
{
    Json::Value request;
    request["cmd"] = "request_hold";
    request["method"] = method;
    request["uri"] = uri;
    request["skip"] = skip;
    request["apply"] = apply;
    request["release"] = release;
    commandOk(request);
}

int ControllerSimulator::releaseRequests()
{
    // An answer without "released" counts as 0.
    return command(std::string(R"({"cmd": "release_requests"})"))["released"].asInt();
}

void ControllerSimulator::setManagerFacts(const Json::Value& facts)
{
    Json::Value request = facts;
    // Set on the copy after the facts, so a "cmd" among them cannot turn this into another
    // command. The facts must be an object or null, as a member is added to them.
    request["cmd"] = "manager_facts";
    commandOk(request);
}

// For requests whose answer matters only as success or failure. A refusal is recorded at this line
// rather than in the test, so the message carries both request and answer to show which call it
// was.
void ControllerSimulator::commandOk(const Json::Value& request)
{
    const Json::Value answer = command(request);
    EXPECT_TRUE(answer["ok"].asBool()) << compact(request) << " -> " << compact(answer);
}

}  // namespace orvtest
