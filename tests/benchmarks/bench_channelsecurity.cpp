// A secured channel beside a plain one to the same controller simulator, in
// the same run: exchanges of the largest packets per second (4048 bytes of
// payload, 4096 on the wire, against 4096-byte plain echoes) and 8 MiB blob
// reads in MB/s. Goal: at least 0.8x of plain. The simulator's AES-GCM is
// Python and costs it more per packet than a whole plain exchange, which is
// not the library's cost: the plain channel's packets take the same crypto
// work at the simulator (plain_crypto), and the ratio that counts takes the
// CPU time the simulator reports for that work out of each side's time. The
// end-to-end ratio, with the work left in on both sides, is shown beside
// it. Also counts the key agreements and logins of a run of Redfish calls on
// one channel, and after a reset. Runs inside the sandbox (scripts/bench.sh).
#include "benchfigure.h"
#include "benchreport.h"
#include "controllersimulator.h"
#include "counterreporter.h"
#include "ctlcryptofixtures.h"
#include "orvctl/credentials.h"
#include "orvctl/fixedpaths.h"
#include "orvctl/kvat.h"
#include "orvctl/trelchannel.h"
#include "orvctl/vmoblob.h"
#include "ratioreporter.h"  // initializeWithRepetitions

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint16_t kEcho = 0x0EC0;  // the simulator's echo command
constexpr size_t kBlobSize = 8 << 20;

std::unique_ptr<orvtest::ControllerSimulator> g_sim;
TREL::Channel* g_secure = nullptr;
TREL::Channel* g_plain = nullptr;
int g_secureNumber = -1;  // channel numbers at the simulator
int g_plainNumber = -1;

std::vector<uint8_t> echoPacket(uint16_t length)
{
    std::vector<uint8_t> p(length, 0x5A);
    KvatWriteHeader(p.data(), length, 0x1234, kEcho);
    const uint32_t size = length;
    std::memcpy(p.data() + 8, &size, 4);
    return p;
}

bool exchange(TREL::Channel* channel, const std::vector<uint8_t>& request)
{
    static std::vector<uint8_t> reply(4096);
    return KvatPacketExchangeDefault(channel->Handle, request.data(), reply.data(), uint32_t(reply.size())) == 0;
}

bool blobRead(TREL::Channel* channel)
{
    zqsrv::Buffer out;
    return Vmo::BLOB::Read(channel, "bench", "r", &out, nullptr, nullptr) == 0 && out.Length == kBlobSize;
}

Json::Value simulatorAnswer(const char* command)
{
    Json::Value ask;
    ask["cmd"] = command;
    return g_sim->command(ask);
}

// What the simulator's packet crypto has taken so far.
struct SimulatorCrypto {
    double secureSeconds;  // CPU time
    double securePackets;
    double plainSeconds;
};

SimulatorCrypto simulatorCrypto()
{
    const Json::Value timing = simulatorAnswer("secure")["timing"];
    const Json::Value& secure = timing[std::to_string(g_secureNumber)];
    return {secure["seconds"].asDouble(), secure["packets"].asDouble(),
            timing[std::to_string(g_plainNumber)]["seconds"].asDouble()};
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Both sides in alternating batches, so a change in the machine's load
// falls on both alike; the ratios are the medians over the pairs of
// batches, which a burst of other load in one batch does not move.
// units: per batch.
template <typename Secure, typename Plain>
void alternate(benchmark::State& state, int batch, double units, Secure secure, Plain plain)
{
    double secureTime = 0, plainTime = 0, secureSimulator = 0, secureExchanges = 0;
    std::vector<double> ratios, endToEnd;
    SimulatorCrypto before = simulatorCrypto();
    for (auto _ : state) {
        // The simulator is asked between the batches, outside their times.
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < batch; ++i)
            if (!secure()) {
                state.SkipWithError("secure side failed");
                return;
            }
        const auto t1 = std::chrono::steady_clock::now();
        const SimulatorCrypto between = simulatorCrypto();
        const auto t2 = std::chrono::steady_clock::now();
        for (int i = 0; i < batch; ++i)
            if (!plain()) {
                state.SkipWithError("plain side failed");
                return;
            }
        const auto t3 = std::chrono::steady_clock::now();
        const SimulatorCrypto after = simulatorCrypto();
        // The library waits while the simulator works, so the simulator's
        // CPU time in its crypto comes out of each side's wall time whole.
        const double secureCrypto = between.secureSeconds - before.secureSeconds;
        const double plainCrypto = after.plainSeconds - between.plainSeconds;
        ratios.push_back((seconds(t2, t3) - plainCrypto) / (seconds(t0, t1) - secureCrypto));
        endToEnd.push_back(seconds(t2, t3) / seconds(t0, t1));
        secureTime += seconds(t0, t1);
        plainTime += seconds(t2, t3);
        secureSimulator += secureCrypto;
        secureExchanges += (between.securePackets - before.securePackets) / 2;  // a request and its reply
        before = after;
    }
    const double total = double(state.iterations()) * units;
    state.counters["secure_per_s"] = total / secureTime;
    state.counters["plain_per_s"] = total / plainTime;
    state.counters["sim_us"] = secureSimulator / secureExchanges * 1e6;
    state.counters["end_to_end"] = median(endToEnd);
    state.counters["ratio"] = median(ratios);
}

void BM_LargestPacketExchanges(benchmark::State& state)
{
    const std::vector<uint8_t> secure = echoPacket(4048);
    const std::vector<uint8_t> plain = echoPacket(4096);
    alternate(
        state, 100, 100, [&] { return exchange(g_secure, secure); }, [&] { return exchange(g_plain, plain); });
}

void BM_BlobRead8MiB(benchmark::State& state)
{
    alternate(
        state, 1, kBlobSize / 1e6, [] { return blobRead(g_secure); }, [] { return blobRead(g_plain); });
}

}  // namespace

BENCHMARK(BM_LargestPacketExchanges)->MinTime(1.0);
BENCHMARK(BM_BlobRead8MiB)->MinTime(2.0)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    std::vector<char*> args;
    initializeWithRepetitions(argc, argv, args);

    const QString fixtures = orvtest::ctlCryptoFixtureDir();
    if (fixtures.isEmpty() || !orvtest::writeTextFile(zqsrv::kVmoCaFile, orvtest::ctlFixture("ca.pem"))) {
        std::fprintf(stderr, "no certificate fixtures\n");
        return 1;
    }
    const std::string state = R"({"generation": 5, "fw_major": 1, "fw_minor": 50, "certificate": ")" +
                              orvtest::ctlFixturePath("rsa2048.der").toStdString() + R"(", "certificate_key": ")" +
                              orvtest::ctlFixturePath("rsa2048.plainkey.pem").toStdString() + "\"}";
    g_sim = std::make_unique<orvtest::ControllerSimulator>(
        R"({"log": false, "security_timing": true, "plain_crypto": true, "state": )" + state + "}");
    if (!g_sim->running()) {
        std::fprintf(stderr, "no simulator: %s\n", g_sim->startError().c_str());
        return 1;
    }
    g_sim->putPatternBlob("bench", "r", kBlobSize);
    KvatInitialize(nullptr);
    zqsrv::Credentials credentials;
    zqsrv::InitCredentials(credentials);
    credentials.CredentialType = zqsrv::kCredentialUserPassword;
    credentials.UserPassword = {"Administrator", "orvsim-password"};
    g_secure = new TREL::Channel(0);
    g_plain = new TREL::Channel(8);  // options 8: never secured
    if (KvatUseCredentials(&credentials) != 0 || g_secure->LastError != 0 || g_plain->LastError != 0 ||
        KvatPing(g_secure->Handle) != 0 || KvatPing(g_plain->Handle) != 0) {
        std::fprintf(stderr, "cannot reach the simulator's channels\n");
        return 1;
    }

    // Which simulator channel is which: only the secured one has a session.
    const Json::Value clients = simulatorAnswer("clients")["clients"];
    const Json::Value sessions = simulatorAnswer("secure")["sessions"];
    for (const Json::Value& n : clients)
        (sessions.isMember(std::to_string(n.asInt())) ? g_secureNumber : g_plainNumber) = n.asInt();
    if (g_secureNumber < 0 || g_plainNumber < 0) {
        std::fprintf(stderr, "cannot tell the simulator's channels apart\n");
        return 1;
    }

    CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::pair<const char*, const char*> names[] = {{"BM_LargestPacketExchanges", "largest-packet exchanges"},
                                                         {"BM_BlobRead8MiB", "8 MiB blob reads"}};
    for (const auto& name : names) {
        auto& c = reporter.counters[name.first];
        if (c["ratio"].empty())
            continue;
        auto spread = [&](const char* counter) {
            const std::vector<double>& v = c[counter];
            static char text[64];
            std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", median(v), *std::min_element(v.begin(), v.end()),
                          *std::max_element(v.begin(), v.end()));
            return std::string(text);
        };
        std::printf("%s: secure/plain %s without the simulator's packet crypto (%.1f us per secure exchange), "
                    "%s end to end; median (range) of %zu repetitions; goal >= 0.8\n",
                    name.second, spread("ratio").c_str(), median(c["sim_us"]), spread("end_to_end").c_str(),
                    c["ratio"].size());
        reportBenchResult(std::string("secure channel, ") + name.second,
                          "plain channel, the simulator's crypto left out", benchFigure("%.2fx", median(c["ratio"])),
                          ">= 0.8x", median(c["ratio"]) >= 0.8);
        reportBenchResult(std::string("secure channel, ") + name.second + ", end to end", "plain channel",
                          benchFigure("%.2fx", median(c["end_to_end"])), "-", false);
    }

    // Handshakes: one agreement and one login however many calls, one more of each per reset.
    const std::string request = "GET /redfish/v1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    auto counts = [] { return simulatorAnswer("secure")["counts"]; };
    const Json::Value before = counts();
    int failed = 0;
    for (int i = 0; i < 50; ++i) {
        zqsrv::Buffer reply;
        failed += Vmo::BLOB::Redfish(g_secure, request.data(), request.size(), &reply) == 0 ? 0 : 1;
    }
    const Json::Value run = counts();
    KvatReset(g_secure->Handle, 1);
    zqsrv::Buffer reply;
    failed += Vmo::BLOB::Redfish(g_secure, request.data(), request.size(), &reply) == 0 ? 0 : 1;
    const Json::Value reset = counts();
    std::printf("handshakes of the secure channel: %d key agreement(s) and %d login(s) through %s and 50 Redfish "
                "calls (%d failed); after a reset %d and %d\n",
                run["key_agreements"].asInt(), run["logins"].asInt(),
                before["key_agreements"].asInt() == run["key_agreements"].asInt() ? "the benchmarks" : "?", failed,
                reset["key_agreements"].asInt(), reset["logins"].asInt());
    reportBenchResult("key agreements and logins of 50 Redfish calls on one channel", "one of each",
                      benchFigure("%d and %d", run["key_agreements"].asInt(), run["logins"].asInt()), "-", false);
    delete g_secure;
    delete g_plain;
    KvatTerminate();
    g_sim.reset();
    benchmark::Shutdown();
    return 0;
}
