// A GET through the Redfish client's host-channel transport, with a small
// reply and with one above the inline limit (4076 bytes), each beside
// Vmo::BLOB::Redfish of the same request text in the same run. Goal: at
// least 0.9x. Also counts the exchanges of one call. Runs inside the
// sandbox (scripts/bench.sh).
#include "benchreport.h"
#include "benchsimulator.h"
#include "controllersimulator.h"
#include "orvctl/httprequest.h"
#include "orvctl/httpresponse.h"
#include "orvctl/kvat.h"
#include "orvctl/redfishclient.h"
#include "orvctl/trelchannel.h"
#include "orvctl/vmoblob.h"
#include "ratioreporter.h"
#include "redfish/localtransport.h"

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

// Body sizes in bytes. Each also serves as the key of g_texts and as the end of the URI, giving
// /redfish/v1/Bench200 and /redfish/v1/Bench8000.
constexpr size_t kSmall = 200;
constexpr size_t kLarge = 8000;

std::unique_ptr<orvtest::ControllerSimulator> g_sim;
std::unique_ptr<redfish::Client> g_client;
// Owned by main, which creates it after KvatInitialize and deletes it before KvatTerminate.
TREL::Channel* g_channel = nullptr;
// Request texts by body size, filled by main before the first benchmark. blobGet looks them up
// with operator[], which would give an empty text for a size that was not entered.
std::map<size_t, std::string> g_texts;

std::string uriOf(size_t size)
{
    return "/redfish/v1/Bench" + std::to_string(size);
}

void writeResource(size_t size)
{
    // mkdir makes one level only, so the simulator's tree must already hold /redfish/v1.
    const std::string dir = g_sim->dir() + "/tree" + uriOf(size);
    ::mkdir(dir.c_str(), 0755);
    const std::string head = "{\"Pad\":\"";
    // The file is exactly size bytes long, which clientGet relies on: for 200, 8 bytes of head,
    // 190 of padding and 2 to close. A size below 10 would wrap the unsigned subtraction around.
    std::ofstream(dir + "/index.json", std::ios::binary) << head << std::string(size - head.size() - 2, 'p') << "\"}";
}

// The text the client sends for the same GET, header for header.
std::string requestText(size_t size)
{
    // The order of the headers counts as much as their values, because sameText compares the whole
    // text with what the service received.
    zqsrv::HttpRequest request;
    request.Method = "GET";
    request.URI = uriOf(size).c_str();
    request.Headers.Set("OData-Version", "4.0", true);
    request.Headers.Set("Host", "127.0.0.1", true);
    request.Headers.Set("Accept", "*/*", true);
    request.Headers.Set("Accept-Encoding", "identity", false);
    request.Headers.Set("Connection", "Keep-Alive", true);
    request.Headers.Set("User-Agent", "zevazidi/1.6.0.0 (VMware)", true);
    zqsrv::String text;
    redfish::LocalTransport::FormatRequest(request, text);
    return std::string(text.Data(), text.Length());
}

// Succeeds only if the body has the exact length of the resource, so a short body or an error page
// of another length is not timed as a good call.
bool clientGet(size_t size)
{
    zqsrv::HttpResponse response;
    return g_client->Transaction("GET", uriOf(size).c_str(), nullptr, nullptr, 0, &response) == 0 &&
           response.Body.Length() == size;
}

// Sends the prepared text as it is. The reply must be longer than the body alone, since it carries
// the status line and headers too.
bool blobGet(size_t size)
{
    const std::string& text = g_texts[size];
    zqsrv::Buffer reply;
    return Vmo::BLOB::Redfish(g_channel, text.data(), text.size(), &reply) == 0 && reply.Length > size;
}

BestRatios<size_t> g_best;

void alternate(benchmark::State& state, size_t size)
{
    double clientTime = 0, blobTime = 0;
    // On a failure of either side nothing is recorded, so g_best holds only runs in which both
    // sides worked.
    if (!timeInTurn(
            state, [size] { return clientGet(size); }, [size] { return blobGet(size); }, "client side failed",
            "blob side failed", clientTime, blobTime))
        return;
    const double calls = double(state.iterations());
    state.counters["client_calls_per_s"] = calls / clientTime;
    state.counters["blob_calls_per_s"] = calls / blobTime;
    // The inverse ratio of the times is the ratio of the rates. With 1000 calls in 0.50 s for the
    // client and 0.45 s for the blob, the rates are 2000 and 2222 calls/s and the ratio is 0.90.
    state.counters["ratio"] = blobTime / clientTime;
    g_best.record(size, state.iterations(), blobTime / clientTime, calls / clientTime);
}

void BM_LocalGetSmall(benchmark::State& state)
{
    alternate(state, kSmall);
}
void BM_LocalGetAboveInline(benchmark::State& state)
{
    alternate(state, kLarge);
}

// Packets the host sends for one client call.
int exchanges(size_t size)
{
    g_sim->setLogging(true);
    // Clears what earlier calls logged, so that the count covers this one GET.
    g_sim->clearLog();
    clientGet(size);
    const int n = int(orvtest::ControllerSimulator::packets(g_sim->log(), "in").size());
    g_sim->setLogging(false);
    return n;
}

// True when the service received exactly the baseline's text from the client.
bool sameText(size_t size)
{
    g_sim->setLogging(true);
    // The result is dropped on purpose: this read empties the journal, and the one after the GET
    // then holds that request alone.
    g_sim->redfishJournal(true);
    clientGet(size);
    const Json::Value journal = g_sim->redfishJournal(true);
    g_sim->setLogging(false);
    // No entry, or more than one, means the call was not a single request and cannot match.
    if (journal.size() != 1)
        return false;
    // The method and version are written in here, so the comparison really covers the URI and the
    // names, values and order of the headers.
    std::string text = "GET " + journal[0]["uri"].asString() + " HTTP/1.1\r\n";
    for (const Json::Value& pair : journal[0]["headers"])
        text += pair[0].asString() + ": " + pair[1].asString() + "\r\n";
    return text + "\r\n" == g_texts[size];
}

}  // namespace

BENCHMARK(BM_LocalGetSmall)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocalGetAboveInline)->MinTime(1.0)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    std::vector<char*> args;
    initializeWithRepetitions(argc, argv, args);

    g_sim = orvbench::startSimulator();
    if (!g_sim)
        return 1;
    for (const size_t size : {kSmall, kLarge}) {
        writeResource(size);
        g_texts[size] = requestText(size);
    }
    KvatInitialize(nullptr);
    g_channel = new TREL::Channel(0);
    g_client = std::make_unique<redfish::Client>("local:");
    // One untimed GET proves the whole path from client to simulator before anything is measured.
    if (g_channel->LastError != 0 || !clientGet(kSmall)) {
        std::fprintf(stderr, "cannot reach the simulator's Redfish service\n");
        return 1;
    }
    // With different texts the two sides would do different work and the ratio would mean nothing,
    // so the program stops here.
    if (!sameText(kSmall) || !sameText(kLarge)) {
        std::fprintf(stderr, "the baseline's request text is not the client's\n");
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();
    for (const auto& r : g_best.entries) {
        std::printf("local GET, %zu-byte body: %.0f calls/s, ratio to Vmo::BLOB::Redfish %.2f; goal >= 0.9\n", r.first,
                    r.second.rate, r.second.ratio);
        char figure[32];
        std::snprintf(figure, sizeof figure, "%.2fx", r.second.ratio);
        reportBenchResult("redfish::Client local GET, " + std::to_string(r.first) + "-byte body",
                          "Vmo::BLOB::Redfish of the same request", figure, ">= 0.9x", r.second.ratio >= 0.9);
    }
    // Counted after the timed runs, because it switches the simulator's logging on.
    const int small = exchanges(kSmall);
    const int large = exchanges(kLarge);
    std::printf("exchanges per call: %zu-byte body %d, %zu-byte body %d\n", kSmall, small, kLarge, large);
    // The packet counts are for information: "-" takes the place of both baseline and goal.
    reportBenchResult("redfish::Client local GET, " + std::to_string(kSmall) + "-byte body: host packets per call", "-",
                      std::to_string(small) + " packets", "-", false);
    reportBenchResult("redfish::Client local GET, " + std::to_string(kLarge) + "-byte body: host packets per call", "-",
                      std::to_string(large) + " packets", "-", false);
    // Taken down in the reverse order of the set-up: the client and the channel end while Kvat is
    // still initialized and the simulator still runs.
    g_client.reset();
    delete g_channel;
    KvatTerminate();
    g_sim.reset();
    benchmark::Shutdown();
    return 0;
}
