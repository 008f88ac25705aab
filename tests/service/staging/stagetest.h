// The fixture of the stage command's tests: the executor fixture (real
// adapter and page cache against the simulator), a baseline image built for
// the test (orvtest::BaselineImage) that the host shows behind the
// simulator's virtual DVD (orvtest::HostMedia), the key directory that
// vouches for it, the fake engine's dry run steered through its directory,
// and a clock that stands still but for the test's jumps and the media
// waits, so the stage's budget is what the test sets.
#pragma once

#include "../commands/executortest.h"
#include "app/commandexecutorfactory.h"
#include "baselineimage.h"
#include "commands/commandindex.h"
#include "hostmedia.h"
#include "orv/globalcrypto.h"
#include "stdoutcapture.h"

#include <QDirIterator>

#include <functional>
#include <memory>
#include <string>

namespace orvtest {

// Time stands still but for the test's jumps and the waits for the host's
// media, which the mount's own loop measures on the clock.
class StageClock : public ManualClock
{
public:
    void sleepMs(int64_t ms, Purpose purpose) override
    {
        ManualClock::sleepMs(ms, purpose);
        if (purpose == Purpose::MediaWait)
            advance(ms);
    }
};

class StageTest : public ExecutorTest
{
protected:
    static constexpr const char* kUrl = "http://depot.example/sp/baseline.iso";
    static inline const QString kStage = QStringLiteral("/tmp/stagingdirectory");
    static inline const QString kImageRoot = QStringLiteral("/tmp/images/sp");

    void SetUp() override
    {
        ExecutorTest::SetUp();
        if (IsSkipped())
            return;
        clock = useClock<StageClock>();
        testClock = clock;
        ASSERT_EQ(CGlobal::loadOpenSsl(), 0);
        clearToolJournal();
        host = std::make_unique<HostMedia>(*sim);
        ASSERT_TRUE(host->ready());
        clock->setOnSleep([this](CClock::Purpose purpose) {
            if (purpose != CClock::Purpose::MediaWait)
                return;
            host->look();
            // Once, at the first wait for the host: the stage has begun.
            if (atFirstMediaWait) {
                const std::function<void()> step = atFirstMediaWait;
                atFirstMediaWait = nullptr;
                step();
            }
        });
        setSettings(parseJson(std::string(R"({"RequestStatus": "Pending", "StageRetryCount": 0,
            "StageRetryDelay": 0, "UriBaseline": ")") +
                              kUrl + "\"}"));
    }
    void TearDown() override
    {
        clock->setOnSleep(nullptr);
        host.reset();
        ExecutorTest::TearDown();
    }

public:
    // The image at kUrl, trusted by the key directory.
    void useImage(const BaselineImage::Options& options = BaselineImage::Options())
    {
        image = std::make_unique<BaselineImage>(kImageRoot, options);
        ASSERT_TRUE(image->build());
        ASSERT_TRUE(image->trustAnchors());
        host->addImage(kUrl, kImageRoot);
        engine = std::make_unique<FakeEngine>(kStage, options.debranded);
        debranded = options.debranded;
    }
    // The agent's own package, newer than the installed agent.
    static bool agent(const QString& file) { return file.contains(QLatin1String("orv")); }
    // The dry run's combined report: these packages need installing; more,
    // further sections (the failed dependencies, which the system element
    // then announces).
    void dryRunNeeds(const QStringList& files, const QString& more = QString())
    {
        QString components;
        for (const QString& file : files)
            components += QStringLiteral("<component><filename>%1</filename><name>%2</name><version>%3</version>"
                                         "<installedversion>0.9</installedversion><reboot_required>No"
                                         "</reboot_required><typeofcomponent>Software</typeofcomponent>"
                                         "</component>")
                              .arg(file, agent(file) ? QStringLiteral("Orvane Update Agent") : file,
                                   agent(file) ? QStringLiteral("2.6.0") : QStringLiteral("1.0"));
        const QString needs = files.isEmpty() ? QString() : "<needs_install>" + components + "</needs_install>";
        const QString path = QStringLiteral("/tmp/reports/combined.xml");
        ASSERT_TRUE(writeTextFile(path, ("<?xml version=\"1.0\"?>\n<combinedreport><updatetobeappliedreport><system>"
                                         "<name>localhost</name>" +
                                         (more.isEmpty() ? QString()
                                                         : QStringLiteral("<has_failed_dependencies>1"
                                                                          "</has_failed_dependencies>")) +
                                         needs + "</system></updatetobeappliedreport>" + more + "</combinedreport>\n")
                                            .toUtf8()));
        engine->setCombinedReport(path, debranded ? QStringLiteral("DQM_Combined_Report_1.xml")
                                                  : QStringLiteral("ZQDQM_Combined_Report_1.xml"));
    }

    // STAGE built by the factory as the driver builds it (no task queue).
    int stage(bool zephranMode = false, bool taskQueue = false)
    {
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, zephranMode, false, taskQueue);
        HIntentList parameters;
        CCommandExecutorSharedPtr executor;
        EXPECT_TRUE(factory.createCommandExecutor(CommandIndex::kStage, parameters, executor, false));
        const int from = int(logText().size());
        StdoutCapture out;
        const int result = executor ? executor->run() : -1;
        printed = out.take();
        log = logText().mid(from);
        return result;
    }

    // Everything below the staging directory but its marker, folders
    // included, sorted.
    static QStringList stagedTree()
    {
        QStringList out;
        QDirIterator it(kStage, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next().mid(kStage.size() + 1);
            if (path != QLatin1String(".orvstaging"))
                out << path;
        }
        out.sort();
        return out;
    }
    Json::Value settingsPage() { return agentPage("settings"); }
    Json::Value agentPageOf(const std::string& page) { return agentPage(page); }
    QByteArray wholeLog() const { return logText(); }
    std::string requestStatus() { return settingsPage()["RequestStatus"].asString(); }
    std::string messageId() { return settingsPage()["MessageID"].asString(); }
    std::vector<std::string> additionalIds() { return messageIds(settingsPage()["AdditionalMessageIDs"]); }
    bool dvdInserted() const { return sim->mediaInserted("DVD"); }
    // The lengths of the stage's own waits on the clock: the retry delay and
    // the settling after the components.
    std::vector<int64_t> waitsOf(int64_t length) const
    {
        std::vector<int64_t> out;
        for (int64_t ms : clock->sleeps(CClock::Purpose::General))
            if (ms == length)
                out.push_back(ms);
        return out;
    }

    std::shared_ptr<StageClock> clock;
    std::unique_ptr<HostMedia> host;
    std::unique_ptr<BaselineImage> image;
    std::unique_ptr<FakeEngine> engine;
    bool debranded = false;
    std::function<void()> atFirstMediaWait;
    std::string printed;
    QByteArray log;
};

}  // namespace orvtest
