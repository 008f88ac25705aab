// The controller simulator (tests/simulator/orvsim.py) for one test: started
// in the constructor with this process as its owner, stopped in the
// destructor, driven through its control socket in between.
#pragma once

#include <json/value.h>
#include <string>
#include <utility>
#include <vector>

namespace orvtest {

// One entry of the simulator's packet log.
struct SimEvent {
    double time = 0;
    int channel = -1;
    std::string event;  // "connect", "disconnect", "refused", "held", "released", "packet"
    std::string direction;  // packets: "in" (host to controller) or "out"
    int length = 0;  // bytes of the packet
    int pktLen = -1, sequence = -1, command = -1, service = -1, flags = -1;  // -1 without a header
    std::string bytes;
};

// One request as the HTTPS listener received it.
struct HttpsRequestRecord {
    std::string method, uri;
    std::vector<std::pair<std::string, std::string>> headers;
    int length = 0;  // body bytes
    std::string body;  // its first 4096 bytes
    // The first value of a header (names ignoring case), or "" without one.
    std::string header(const std::string& name) const;
};

// One connection of the HTTPS listener, in accept order.
struct HttpsConnectionRecord {
    int id = 0;
    int handshakes = 0;
    std::string handshakeError;  // "" when the handshake succeeded
    bool hasSni = false;
    std::string sni;
    std::string clientSubject;  // "O=...,CN=..." or "" without a client certificate
    std::string closedBy;  // "client", "server", "handshake" or "" while open
    bool resumed = false;  // the handshake resumed an earlier TLS session
    std::vector<HttpsRequestRecord> requests;
};

class ControllerSimulator
{
public:
    // config: a JSON object, for example {"channels": [0, 1, 3]}.
    explicit ControllerSimulator(const std::string& config = "{}");
    ~ControllerSimulator();
    ControllerSimulator(const ControllerSimulator&) = delete;
    ControllerSimulator& operator=(const ControllerSimulator&) = delete;

    bool running() const { return running_; }
    const std::string& startError() const { return startError_; }
    const std::string& dir() const { return dir_; }
    // Wall time of the start command, in milliseconds.
    double startMilliseconds() const { return startMs_; }

    // One control command; the answer, or {"ok": false, "error": ...}.
    Json::Value command(const Json::Value& request);
    Json::Value command(const std::string& json);

    void setState(const Json::Value& state);
    // {"kind": ..., "count": N, "channel": C, "command": X, "op": ...} and the kind's own keys.
    void armFault(const std::string& json);
    void clearFaults();
    void hold(const std::vector<int>& channels, bool busy = true);
    void hangUp(const std::vector<int>& channels);
    void setLogging(bool enabled);
    std::vector<SimEvent> log(bool clear = false);
    void clearLog();
    // Channels that have a client now.
    std::vector<int> clients();
    // Waits (up to 5 s) until the simulator has taken in this many clients:
    // a connect returns before the simulator accepts it.
    bool waitForClients(size_t count);

    // Packets of the log in one direction ("in" or "out").
    static std::vector<SimEvent> packets(const std::vector<SimEvent>& log, const std::string& direction);
    // The same without the security status query (Sequence 0xFF01) and its
    // reply, which the first preparation after a module start sends.
    static std::vector<SimEvent> packetsAfterStatus(const std::vector<SimEvent>& log, const std::string& direction);
    static int count(const std::vector<SimEvent>& log, const std::string& event, int channel = -1);

    // The HTTPS listener (config "https": {}; its certificates are the
    // crypto test fixtures unless "certs" names others): its port on
    // 127.0.0.1 and its connection records.
    int httpsPort();
    // A port on 127.0.0.1 whose connects never complete (its backlog is full).
    int httpsFullPort();
    std::vector<HttpsConnectionRecord> httpsConnections(bool clear = false);
    static int handshakes(const std::vector<HttpsConnectionRecord>& connections);
    // Where SSL_CERT_FILE points for the listener's certificates: the test CA.
    static std::string httpsCaFile();

    // The blob store: every blob with its info, ETag, length and SHA-256
    // (and bytes when asked).
    Json::Value blobs(bool withBytes = false);
    void putBlob(const std::string& nameSpace, const std::string& key, const std::string& bytes,
                 const std::string& etag = "00000000");
    // A blob of the pattern patternBytes gives, made inside the simulator.
    void putPatternBlob(const std::string& nameSpace, const std::string& key, size_t size);
    static std::string patternBytes(size_t size);

    // The next answers for a method and URI: objects with "status",
    // "headers" and "body", or "raw" / "raw_hex" reply bytes.
    void scriptRedfish(const std::string& method, const std::string& uri, const Json::Value& answers);
    // Entries carry "channel" (null over HTTPS), "arrived" and "replied"
    // (seconds since the start) and, for gzip bodies, "body_hex" as sent and
    // "unpacked", the JSON text it unpacks to (null when it does not).
    Json::Value redfishJournal(bool clear = false);
    // A scripted answer with a Redfish error body whose
    // "@Message.ExtendedInfo" holds one entry per MessageId.
    static Json::Value errorAnswer(int status, const std::vector<std::string>& messageIds);

    // Redfish sessions: "logins", "failed_logins", "refused_logins" (above
    // the state's "session_limit"), "logouts", "ended" (by endAllSessions)
    // and "live", one {"id", "user"} per live session. The state's
    // "require_token" makes every request but a login need a live token.
    Json::Value sessions();
    void endAllSessions();

    // The blackbox recorder: "records", "classes", "feeders".
    Json::Value blackbox(bool clear = false);
    // The next count requests of op ("describe_field", "log", ...) answer result.
    void setBlackboxResult(const std::string& op, int result, int count = 1);

    // External providers: "providers", each with "tree" ("redfish" or "rest")
    // and "duplicate" (true when another provider already named one of its
    // resources).
    Json::Value providers();
    // The registry and schema stores by lower-case path: "uri" as sent,
    // "json" the document and "puts" how many PUTs it took.
    Json::Value stores();
    // Managers/1's virtual media: "devices" ("Id", "MediaTypes", "Inserted",
    // "Image") and "patches" (each "device", "tree" and "body"). The state's
    // "virtual_media_limit" refuses inserts beyond that many inserted devices.
    Json::Value virtualMedia(bool clearPatches = false);
    // Whether a device of this media type ("DVD", "Floppy") holds an image.
    bool mediaInserted(const std::string& mediaType);
    void setVirtualMediaDevices(const Json::Value& devices);

    // Files GetOEM serves by name.
    std::string repositoryDir() const { return dir_ + "/repository"; }
    Json::Value repositoryLog();

    // The agent's pages of a tree ("redfish" or "rest"), tests/simulator/agentpages.py:
    // "pages" (name -> object, or null for an empty page; "" is the agent's
    // own), "product" (the management product's pages), "queue", "facts" and
    // "flags" (requests the controller would not expect).
    Json::Value agentPages(const std::string& tree = "redfish", bool clearFlags = false);
    // content null: the page exists empty.
    void setAgentPage(const std::string& tree, const std::string& page, const Json::Value& content);
    void removeAgentPage(const std::string& tree, const std::string& page);
    // Every agent page empty (true) or none (false), as a registration leaves them.
    void setAgentRegistered(const std::string& tree, bool registered);
    // content null: the page is unset (404).
    void setProductPage(const std::string& tree, const std::string& page, const Json::Value& content);
    // The update task queue's members; null: no queue (404).
    void setTaskQueue(const Json::Value& members);
    // A component of the repository, a file of the tree copy that GET
    // answers at repositoryComponentUri(id); null removes it (404).
    void setRepositoryComponent(const std::string& id, const Json::Value& content);
    static std::string repositoryComponentUri(const std::string& id);
    // {"datetime": ..., "certificate_authentication": ...}: each resource an
    // object, a text sent as it is, or null for 404.
    void setManagerFacts(const Json::Value& facts);
    // The looks-th GET of task id from now on finds it in that state with
    // that "Result" (null: the result it had).
    void completeTaskAfter(const std::string& id, int looks, const Json::Value& result,
                           const std::string& state = "Complete");
    // The next looks GETs of task id answer 404 (null: every one), while
    // the queue still lists it.
    void hideTask(const std::string& id, const Json::Value& looks);
    // The request of method on uri after skip of them is held unanswered:
    // carried out first with apply; with release until releaseRequests,
    // which carries it out then and answers it.
    void holdRequest(const std::string& method, const std::string& uri, int skip, bool apply, bool release = false);
    // How many held requests were answered.
    int releaseRequests();

    void stop();

private:
    void commandOk(const Json::Value& request);

    std::string dir_;
    bool running_ = false;
    std::string startError_;
    double startMs_ = 0;
};

}  // namespace orvtest
