// The generic REST operation (CKOXAdapter::performRestOperation: lock file,
// mutex, wrapper, result mapping, logging) beside redfish::Client::Transaction
// of the same requests on a logged-in client, in the same run: a small GET
// and a one-member PATCH. Goal: at least 0.9x the rate. Also counts, on the
// simulator, the requests per successful call, the logins per wrapper and
// the logouts per process (50 processes leave no session). Runs inside the
// sandbox (scripts/bench.sh).
#include "benchsimulator.h"
#include "controllersimulator.h"
#include "orv/chintent.h"
#include "orv/globallogging.h"
#include "orvctl/httpheaders.h"
#include "orvctl/httpresponse.h"
#include "orvctl/redfishclient.h"
#include "ratioreporter.h"
#include "rest/koxadapter.h"

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <json/value.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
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

void writeResource()
{
    std::string dir = g_sim->dir() + "/tree";
    for (const char* segment : {"/redfish", "/v1", "/systems", "/1", "/zqorv"}) {
        dir += segment;
        ::mkdir(dir.c_str(), 0755);
    }
    std::ofstream(dir + "/index.json", std::ios::binary)
        << R"({"@odata.id":"/redfish/v1/systems/1/zqorv/","Id":"zqorv","Name":"ORV","ServiceVersion":"2.5.5.0",)"
        << R"("OperationMode":"Online","Pad":")" << std::string(64, 'p') << "\"}";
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
// each call writes (each one write to the log file).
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

BENCHMARK(BM_RestOperationSmallGet)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RestOperationOneMemberPatch)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RestOperationSmallGetWithoutLogger)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RestOperationOneMemberPatchWithoutLogger)->MinTime(1.0)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    std::vector<char*> args;
    initializeWithRepetitions(argc, argv, args);

    g_sim = orvbench::startSimulator();
    if (!g_sim)
        return 1;
    writeResource();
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
    if (g_client->Login(kUser, kPassword) != 0 || !adapterGet() || !clientGet() || !adapterPatch() || !clientPatch()) {
        std::fprintf(stderr, "cannot reach the simulator's Redfish service\n");
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();
    for (const auto& r : g_best.entries)
        std::printf("performRestOperation, %s: %.0f calls/s, ratio to redfish::Client::Transaction %.2f; goal >= 0.9\n",
                    r.first.c_str(), r.second.rate, r.second.ratio);
    const int requests = requestsFor(100);
    std::printf("requests for 100 successful GETs and 100 PATCHes: %d\n", requests);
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
    g_client.reset();
    std::printf("after the baseline client's logout: live sessions %u\n", g_sim->sessions()["live"].size());
    CGlobal::releaseGlobalLogger();
    g_sim.reset();
    benchmark::Shutdown();
    return 0;
}
