// A 1 MiB controller-like JSON page converted to a record tree and back,
// beside parsing and writing the same document with jsoncpp alone. The ratio
// of the two is printed at the end.
#include "benchreport.h"
#include "orv/chintent.h"
#include "ratioreporter.h"

#include <benchmark/benchmark.h>
#include <json/json.h>

#include <QString>

#include <cstdio>
#include <map>
#include <string>

namespace {

// Members of many kinds, nested like a task queue with expanded entries.
std::string makePage(size_t targetBytes)
{
    std::string page = R"({"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/","Name":"Task queue",)"
                       R"("Members@odata.count":0,"Members":[)";
    int i = 0;
    // The size is tested before an entry is added, so the page passes the target by part of its
    // last entry and by the closing "]}". The byte counts below therefore come from page().size(),
    // not from the target.
    while (page.size() < targetBytes) {
        if (i)
            page += ',';
        page += "{\"@odata.id\":\"/redfish/v1/UpdateService/UpdateTaskQueue/" + std::to_string(i) + "/\",";
        page +=
            "\"Id\":\"" + std::to_string(i) + "\",\"Name\":\"Component \\\"" + std::to_string(i) + "\\\" caf\\u00e9\",";
        page += "\"Filename\":\"cp0" + std::to_string(40000 + i) + ".zip\",\"Command\":\"ApplyUpdate\",";
        page += "\"State\":\"Pending\",\"Locked\":false,\"Critical\":true,\"Result\":null,";
        // Starting at 5000000000, the sizes lie above the unsigned 32-bit limit of 4294967295 and
        // need a 64-bit integer when read.
        page += "\"SizeBytes\":" + std::to_string(5000000000LL + i) + ",\"WaitTimeSeconds\":" + std::to_string(i % 60) +
                ",";
        page += "\"Ratio\":" + std::to_string(i) + ".25,\"Elapsed\":1.5e-3,";
        page += "\"UpdatableBy\":[\"Bmc\",\"Uefi\",\"RuntimeAgent\"],\"Counts\":[1,2," + std::to_string(i) + "],";
        // The three closing braces end Zq, Oem and the entry itself.
        page += "\"Oem\":{\"Zq\":{\"Targets\":[\"a1b2c3d4-0000-0000-0000-000000000000\"],\"Note\":\"line\\nnext\"}}}";
        ++i;
    }
    page += "]}";
    return page;
}

// Built on the first call and shared after that. The benchmarks ask for it before their loops, so
// building it is not timed and they all work on the same text.
const std::string& page()
{
    static const std::string p = makePage(1 << 20);
    return p;
}

void BM_RecordRoundTrip(benchmark::State& state)
{
    // Converted once, ahead of the loop: the timed part goes from QString to QString.
    const QString text = QString::fromStdString(page());
    for (auto _ : state) {
        HSharedPtr record = CHIntent::fromJson(text);
        QString out = record->toJson();
        benchmark::DoNotOptimize(out);
    }
    // Counts the bytes of the std::string, not the QString's 16-bit units, so the rate compares
    // directly with those of the jsoncpp runs.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page().size()));
}
BENCHMARK(BM_RecordRoundTrip)->Unit(benchmark::kMillisecond);

void BM_JsoncppRoundTrip(benchmark::State& state)
{
    const std::string& text = page();
    Json::StreamWriterBuilder builder;
    // An empty indentation keeps the output on one line, close to what FastWriter writes, instead
    // of adding line breaks and tabs.
    builder["indentation"] = "";
    for (auto _ : state) {
        // Declared inside the loop, so that freeing the tree is timed along with parsing and
        // writing.
        Json::Value root;
        Json::Reader reader;
        reader.parse(text.data(), text.data() + text.size(), root, true);
        std::string out = Json::writeString(builder, root);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_JsoncppRoundTrip)->Unit(benchmark::kMillisecond);

void BM_JsoncppFastWriterRoundTrip(benchmark::State& state)
{
    const std::string& text = page();
    for (auto _ : state) {
        Json::Value root;
        Json::Reader reader;
        reader.parse(text.data(), text.data() + text.size(), root, true);
        Json::FastWriter writer;
        std::string out = writer.write(root);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_JsoncppFastWriterRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The keys must equal the names of the functions registered with BENCHMARK above.
    const double record = reporter.times["BM_RecordRoundTrip"];
    const double builder = reporter.times["BM_JsoncppRoundTrip"];
    const double fast = reporter.times["BM_JsoncppFastWriterRoundTrip"];
    // The ratios divide by two of these times, so nothing is printed or reported unless all three
    // are above zero.
    if (record > 0 && builder > 0 && fast > 0) {
        std::printf("page %zu bytes; record/jsoncpp ratio: %.2f (stream writer), %.2f (fast writer); goal <= 2\n",
                    page().size(), record / builder, record / fast);
        char figure[32];
        std::snprintf(figure, sizeof figure, "%.2fx", record / builder);
        // The verdict uses the unrounded ratio: 2.004 is shown as 2.00x and still misses the goal.
        reportBenchResult("1 MiB page to a record and back", "jsoncpp (stream writer)", figure, "<= 2x",
                          record / builder <= 2);
        std::snprintf(figure, sizeof figure, "%.2fx", record / fast);
        reportBenchResult("1 MiB page to a record and back", "jsoncpp (fast writer)", figure, "<= 2x",
                          record / fast <= 2);
    }
    benchmark::Shutdown();
    return 0;
}
