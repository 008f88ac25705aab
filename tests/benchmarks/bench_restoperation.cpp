// The generic REST operation (CKOXAdapter::performRestOperation: lock file,
// mutex, wrapper, result mapping, logging) beside redfish::Client::Transaction
// of the same requests on a logged-in client, in the same run: a small GET
// and a one-member PATCH. Goal: at least 0.9x the rate. Beside it the same
// without the logger (run before and after), and without the logger but with
// one plain write of a record's size for each of the call's four records:
// the floor of a call that writes its records. Also counts, on the
// simulator, the requests per successful call, the logins per wrapper and
// the logouts per process (50 processes leave no session). Runs inside the
// sandbox (scripts/bench.sh).
#include "benchfigure.h"
#include "benchreport.h"
#include "benchsimulator.h"
#include "controllersimulator.h"
#include "orv/chintent.h"
#include "orv/globallogging.h"
#include "orv/processstate.h"
#include "orvctl/httpheaders.h"
#include "orvctl/httpresponse.h"
#include "orvctl/redfishclient.h"
#include "ratioreporter.h"
#include "rest/koxadapter.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <json/value.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kUser = "Administrator";
constexpr const char* kPassword = "orvsim-password";
constexpr const char* kGetUri = "/redfish/v1/systems/1/zqorv/";
constexpr const char* kPatchUri = "/redfish/v1/systems/1/zqorv/settings/";
constexpr int kProcesses = 50;

std::unique_ptr<orvtest::ControllerSimulator> g_sim;
std::unique_ptr<CKOXAdapter> g_adapter;
std::unique_ptr<redfish::Client> g_client;
zqsrv::HttpHeaders g_provider;
CHIntent g_empty;
CHIntent g_patch;
QByteArray g_patchText;

// The GET's page: the agent's main page, which the simulator serves from its
// agent pages (a file in its tree under the agent's URI is never read).
void setAgentPage()
{
    Json::Value page;
    page["@odata.id"] = kGetUri;
    page["Id"] = "zqorv";
    page["Name"] = "ORV";
    page["ServiceVersion"] = "2.5.5.0";
    page["OperationMode"] = "Online";
    page["Pad"] = std::string(64, 'p');
    g_sim->setAgentPage("redfish", "", page);
}

bool adapterGet()
{
    QByteArray response;
    return g_adapter->performRestOperation(QStringLiteral("rawget"), QString::fromLatin1(kGetUri), response, g_empty) ==
           0;
}
bool clientGet()
{
    zqsrv::HttpResponse response;
    return g_client->Transaction("GET", kGetUri, nullptr, nullptr, 0, &response) == 0;
}
bool adapterPatch()
{
    QByteArray response;
    return g_adapter->performRestOperation(QStringLiteral("rawpatch"), QString::fromLatin1(kPatchUri), response,
                                           g_patch) == 0;
}
bool clientPatch()
{
    zqsrv::HttpResponse response;
    return g_client->Transaction("PATCH", kPatchUri, &g_provider, g_patchText.constData(), uint64_t(g_patchText.size()),
                                 &response) == 0;
}

struct Side {
    bool (*adapter)();
    bool (*client)();
};
BestRatios<std::string> g_best;

void alternate(benchmark::State& state, const std::string& name, Side side)
{
    double adapterTime = 0, clientTime = 0;
    if (!timeInTurn(state, side.adapter, side.client, "adapter side failed", "client side failed", adapterTime,
                    clientTime))
        return;
    const double calls = double(state.iterations());
    state.counters["adapter_calls_per_s"] = calls / adapterTime;
    state.counters["client_calls_per_s"] = calls / clientTime;
    state.counters["ratio"] = clientTime / adapterTime;
    g_best.record(name, state.iterations(), clientTime / adapterTime, calls / adapterTime);
}

void BM_RestOperationSmallGet(benchmark::State& state)
{
    alternate(state, "small GET", {adapterGet, clientGet});
}
void BM_RestOperationOneMemberPatch(benchmark::State& state)
{
    alternate(state, "one-member PATCH", {adapterPatch, clientPatch});
}

// The same without the program's logger: the share of the four log records
// each call writes (each one write to the log file). Run both before and
// after the logged ones, so that the order of the runs shows apart from the
// logger's share.
void withoutLogger(benchmark::State& state, const std::string& name, Side side)
{
    CGlobal::releaseGlobalLogger();
    alternate(state, name, side);
    CGlobal::initLogging(QStringLiteral("orv"));
}
void BM_RestOperationSmallGetWithoutLogger(benchmark::State& state)
{
    withoutLogger(state, "small GET, no logger", {adapterGet, clientGet});
}
void BM_RestOperationOneMemberPatchWithoutLogger(benchmark::State& state)
{
    withoutLogger(state, "one-member PATCH, no logger", {adapterPatch, clientPatch});
}

// The floor the logged call cannot go under: the unlogged call and, for each
// of its four records, what the logger must do with the file: the look at
// its end that rotation needs (other processes append to the same file and
// may have moved it aside) and one plain append of a record's size to a file
// in the log folder.
int g_floorFd = -1;
const QByteArray g_floorRecord =
    QByteArray("[INFO] :: Dec-28-2026 01:05:12:345 am :: [koxadapterrest.cpp:21] :: Performing rawget onto ") +
    QByteArray(kGetUri) + "\n\n";
bool recordWrites()
{
    for (int i = 0; i < 4; ++i)
        if (::lseek(g_floorFd, 0, SEEK_END) < 0 ||
            ::write(g_floorFd, g_floorRecord.constData(), size_t(g_floorRecord.size())) != g_floorRecord.size())
            return false;
    return true;
}
bool adapterGetWithRecordWrites()
{
    return adapterGet() && recordWrites();
}
bool adapterPatchWithRecordWrites()
{
    return adapterPatch() && recordWrites();
}
void withRecordWritesOnly(benchmark::State& state, const std::string& name, Side side)
{
    const QString path = orvState().g_logDir.absoluteFilePath(QStringLiteral("floor.log"));
    g_floorFd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (g_floorFd < 0)
        return state.SkipWithError("cannot open the floor's file");
    withoutLogger(state, name, side);
    ::close(g_floorFd);
    ::unlink(QFile::encodeName(path).constData());
}
void BM_RestOperationSmallGetRecordWritesOnly(benchmark::State& state)
{
    withRecordWritesOnly(state, "small GET, no logger, four record-sized appends, each after a look at the end",
                         {adapterGetWithRecordWrites, clientGet});
}
void BM_RestOperationOneMemberPatchRecordWritesOnly(benchmark::State& state)
{
    withRecordWritesOnly(state, "one-member PATCH, no logger, four record-sized appends, each after a look at the end",
                         {adapterPatchWithRecordWrites, clientPatch});
}
void BM_RestOperationSmallGetWithoutLoggerFirst(benchmark::State& state)
{
    withoutLogger(state, "small GET, no logger, run first", {adapterGet, clientGet});
}
void BM_RestOperationOneMemberPatchWithoutLoggerFirst(benchmark::State& state)
{
    withoutLogger(state, "one-member PATCH, no logger, run first", {adapterPatch, clientPatch});
}

// Requests the simulator received for n successful calls of each kind.
int requestsFor(int n)
{
    g_sim->setLogging(true);
    g_sim->redfishJournal(true);
    for (int i = 0; i < n; ++i)
        if (!adapterGet() || !adapterPatch())
            return -1;
    const int requests = int(g_sim->redfishJournal(true).size());
    g_sim->setLogging(false);
    return requests;
}

// kProcesses agent processes, each with its adapter: one login, one call
// and one logout each.
bool processes(int& ran)
{
    ran = 0;
    for (int i = 0; i < kProcesses; ++i) {
        QProcess probe;
        probe.start(QStringLiteral(ORV_REST_PROBE),
                    {QStringLiteral("100"), QString::fromLatin1(kGetUri), QStringLiteral("1"),
                     QString::fromLatin1(kUser), QString::fromLatin1(kPassword)});
        if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
            return false;
        ++ran;
    }
    return true;
}

}  // namespace

BENCHMARK(BM_RestOperationSmallGetWithoutLoggerFirst)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RestOperationOneMemberPatchWithoutLoggerFirst)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RestOperationSmallGet)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RestOperationOneMemberPatch)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RestOperationSmallGetWithoutLogger)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RestOperationOneMemberPatchWithoutLogger)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RestOperationSmallGetRecordWritesOnly)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RestOperationOneMemberPatchRecordWritesOnly)->MinTime(1.0)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    std::vector<char*> args;
    initializeWithRepetitions(argc, argv, args);

    g_sim = orvbench::startSimulator();
    if (!g_sim)
        return 1;
    setAgentPage();
    Json::Value fixed;
    fixed["status"] = 200;
    fixed["body"] = "{}";
    fixed["repeat"] = true;
    Json::Value answers(Json::arrayValue);
    answers.append(fixed);
    g_sim->scriptRedfish("PATCH", kPatchUri, answers);

    // The program's own logging, as the service has it.
    CGlobal::initLogging(QStringLiteral("orv"));
    g_patch.setStringValue(QStringLiteral("Mode"), QStringLiteral("AutoDeploy"));
    g_patchText = g_patch.toJson().toUtf8();
    g_provider.Add("X-MXLD-KOX-PROVIDER-ID", "ORV-PROVIDER");

    g_adapter = std::make_unique<CKOXAdapter>(QStringLiteral("/opt/orv/bin"), false, true);
    g_adapter->setVmoCredentials(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    g_client = std::make_unique<redfish::Client>("local:");
    const char* failed = g_client->Login(kUser, kPassword) != 0 ? "the client's login"
                         : !adapterGet()                        ? "the adapter's GET"
                         : !clientGet()                         ? "the client's GET"
                         : !adapterPatch()                      ? "the adapter's PATCH"
                         : !clientPatch()                       ? "the client's PATCH"
                                                                : nullptr;
    if (failed) {
        std::fprintf(stderr, "cannot reach the simulator's Redfish service: %s failed\n", failed);
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();
    for (const auto& r : g_best.entries) {
        std::printf("performRestOperation, %s: %.0f calls/s, ratio to redfish::Client::Transaction %.2f; goal >= 0.9\n",
                    r.first.c_str(), r.second.rate, r.second.ratio);
        // The goal is the program's own path, with its logger.
        const bool logged = r.first.find("no logger") == std::string::npos;
        reportBenchResult("performRestOperation, " + r.first, "redfish::Client::Transaction, same request",
                          benchFigure("%.2fx the rate", r.second.ratio), logged ? ">= 0.9x" : "-",
                          r.second.ratio >= 0.9);
    }
    const int requests = requestsFor(100);
    std::printf("requests for 100 successful GETs and 100 PATCHes: %d\n", requests);
    reportBenchResult("requests of 100 GETs and 100 PATCHes", "200 calls", benchFigure("%d requests", requests), "-",
                      false);
    const Json::Value before = g_sim->sessions();
    g_adapter.reset();
    const Json::Value after = g_sim->sessions();
    std::printf("this process: logins %d (one adapter and the baseline client), logouts at the adapter's end %d\n",
                before["logins"].asInt(), after["logouts"].asInt() - before["logouts"].asInt());
    int ran = 0;
    const bool ok = processes(ran);
    const Json::Value end = g_sim->sessions();
    std::printf("%d processes (%s): logins %d, logouts %d, live sessions left %u (the baseline client's)\n", ran,
                ok ? "all ran" : "one failed", end["logins"].asInt() - after["logins"].asInt(),
                end["logouts"].asInt() - after["logouts"].asInt(), end["live"].size());
    reportBenchResult("logins of 50 agent processes", "one per process",
                      benchFigure("%d logins, %d logouts", end["logins"].asInt() - after["logins"].asInt(),
                                  end["logouts"].asInt() - after["logouts"].asInt()),
                      "-", false);
    g_client.reset();
    const unsigned live = g_sim->sessions()["live"].size();
    std::printf("after the baseline client's logout: live sessions %u\n", live);
    reportBenchResult("sessions left by 50 agent processes", "the baseline client logged out",
                      ok ? benchFigure("%u live", live) : std::string("a process failed"), "0 live", ok && live == 0);
    CGlobal::releaseGlobalLogger();
    g_sim.reset();
    benchmark::Shutdown();
    return 0;
}
