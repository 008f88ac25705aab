// The engine's progress watcher: its parse step on records, and whole runs
// of the fake engine whose execution details the watcher publishes on the
// controller simulator's pages. The fake writes each state when the test
// releases it at a chosen wait of the watcher (on the test clock), so that
// what the watcher sees at each look is fixed whatever the machine's load.
#include "engine/dqmgranularupdate.h"
#include "engine/enginereportfields.h"
#include "engine/zqdqmadapter.h"
#include "orv/controllerconstants.h"
#include "qtprint.h"
#include "stagedenginetest.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

using orvtest::FakeEngine;
using Publications = QList<CDqmGranularUpdate::Publication>;

namespace {

const QString kStaging = QStringLiteral("/tmp/stagingdirectory");

// Execution details with a node status (and its arguments when not null)
// and a baseline status; an empty text leaves the part out.
QString details(const QString& node, const QString& arguments, const QString& baseline)
{
    QString xml = "<?xml version=\"1.0\"?>\n<executiondetails>";
    if (!baseline.isEmpty())
        xml += "<baselineresults><baseline><status_code>" + baseline + "</status_code></baseline></baselineresults>";
    if (!node.isEmpty()) {
        xml += "<noderesults><node><name>localhost</name><status_code>" + node + "</status_code>";
        if (!arguments.isNull())
            xml += "<status_args>" + arguments + "</status_args>";
        xml += "</node></noderesults>";
    }
    return xml + "</executiondetails>\n";
}

QStringList texts(const Publications& publications)
{
    QStringList out;
    for (const auto& p : publications)
        out << (p.arguments.isEmpty() ? p.messageId : p.messageId + " " + p.arguments);
    return out;
}

TEST(WatcherParseStep, EachChangeOnce)
{
    const QString started = "DQM.1.0.ComponentDeploymentStarted";
    const QString completed = "DQM.1.0.DeploymentCompleted";
    const QString inProgress = "DQM.1.0.ComponentDeploymentInProgress";
    const struct Step {
        QString xml;
        QStringList published;
    } steps[] = {
        {details("", QString(), "DQM.1.0.BaselineStarted"), {"DQM.1.0.BaselineStarted"}},
        {details("", QString(), "DQM.1.0.BaselineStarted"), {}},
        {details("DQM.1.0.NodeStarted", QString(), "DQM.1.0.BaselineStarted"), {"DQM.1.0.NodeStarted"}},
        {details("DQM.1.0.NodeStarted", QString(), "DQM.1.0.BaselineStarted"), {}},
        {details("DQM.1.0.NodeStarted", QString(), "DQM.1.0.BaselineRunning"), {"DQM.1.0.BaselineRunning"}},
        {details(started, "a.zip", "DQM.1.0.BaselineRunning"), {started + " a.zip"}},
        {details(started, "b.zip,c.zip", "DQM.1.0.BaselineRunning"), {started + " b.zip,c.zip"}},
        {details(started, "b.zip,c.zip", "DQM.1.0.BaselineRunning"), {}},
        {details(completed, "d.zip", "DQM.1.0.BaselineDone"), {inProgress + " d.zip"}},
        // The same file again: the baseline that the node's change hid is
        // not published late.
        {details(completed, "d.zip", "DQM.1.0.BaselineDone"), {}},
        {details(completed, "d.zip", "DQM.1.0.BaselineDone"), {}},
        {details(completed, "d.zip", "DQM.1.0.BaselineEnded"), {"DQM.1.0.BaselineEnded"}},
        {details(completed, QString(), "DQM.1.0.BaselineEnded"), {}},
        {details("Custom.DeploymentCompleted.X", "e.zip", ""),
         {"Custom.DeploymentCompleted.ComponentDeploymentInProgress e.zip"}},
        {details("DeploymentCompleted", "f.zip", ""), {"ComponentDeploymentInProgress f.zip"}},
    };
    CDqmGranularUpdate::Statuses last;
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        const HSharedPtr record = CHIntent::fromXml(step.xml);
        ASSERT_TRUE(record);
        EXPECT_EQ(texts(CDqmGranularUpdate::parseStatuses(*record, last)), step.published);
    }
}

TEST(WatcherParseStep, WhatHoldsNoStatus)
{
    const QString twoNodes = "<d><noderesults><node><status_code>A</status_code></node><node><status_code>B"
                             "</status_code></node></noderesults><baselineresults><baseline><status_code>Base"
                             "</status_code></baseline></baselineresults></d>";
    const struct {
        const char* what;
        QString xml;
        QStringList published;
    } cases[] = {
        {"two nodes", twoNodes, {"Base"}},
        {"no sections", "<d><other>x</other></d>", {}},
        {"no node element", "<d><noderesults><name>x</name></noderesults></d>", {}},
        {"no status code", "<d><noderesults><node><status_args>a</status_args></node></noderesults></d>", {}},
        {"empty status code",
         "<d><noderesults><node><status_code/><status_args>a</status_args></node></noderesults>"
         "</d>",
         {}},
        {"two baselines",
         "<d><baselineresults><baseline><status_code>A</status_code></baseline><baseline>"
         "<status_code>B</status_code></baseline></baselineresults></d>",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CDqmGranularUpdate::Statuses last;
        const HSharedPtr record = CHIntent::fromXml(c.xml);
        ASSERT_TRUE(record);
        EXPECT_EQ(texts(CDqmGranularUpdate::parseStatuses(*record, last)), c.published);
    }
}

class WatcherTest : public orvtest::StagedEngineTest
{
protected:
    void SetUp() override
    {
        StagedEngineTest::SetUp();
        if (IsSkipped())
            return;
        QDir("/var/log/dqm").removeRecursively();
        stage(true);
        engine->gateTheEnd();
        ASSERT_EQ(kox->ensureLoaded(kNsSettings), 0);
        ASSERT_EQ(kox->ensureLoaded(kNsZqOrv), 0);
    }

    // At the watcher's n-th wait the states atWait[n] are released, and at
    // the wait endAt the engine may end. A look after each wait sees what
    // was released in it.
    void script(const std::vector<std::vector<int>>& atWait, int endAt)
    {
        FakeEngine* fake = engine.get();
        int* waits = &watcherWaits;
        testClock->setOnSleep([fake, waits, atWait, endAt](CClock::Purpose purpose) {
            if (purpose != CClock::Purpose::EngineProgress)
                return;
            const int n = (*waits)++;
            if (size_t(n) < atWait.size()) {
                for (int state : atWait[size_t(n)]) {
                    EXPECT_TRUE(fake->release(state)) << "state " << state;
                }
            }
            if (n == endAt)
                fake->releaseTheEnd();
        });
    }
    // The usual script: each state in a look of its own, the last one
    // released together with the engine's end.
    void scriptInTurn(int states)
    {
        std::vector<std::vector<int>> atWait{{0}, {}};
        for (int s = 1; s < states; ++s)
            atWait.push_back({s});
        script(atWait, std::max(1, states));
    }
    // A whole verification run's engine (its result is the engine's).
    int runEngine()
    {
        QStringList arguments;
        QString key;
        const QString file = kStaging + "/verifyinputfile.txt";
        EXPECT_EQ(dqm->encryptInputFile(dqm->prepareInputFileContents("Verify"), file, key), 0);
        dqm->addOperationArguments(arguments, file, "Verify");
        const int result = dqm->runZQDQM(arguments, 21600000, key, QString());
        testClock->setOnSleep(nullptr);
        return result;
    }
    // The messages the watcher published, in order, from the writes of the
    // Settings page that the simulator took in.
    QStringList published()
    {
        QStringList out;
        for (const Json::Value& e : sim->redfishJournal()) {
            const std::string method = e["method"].asString();
            if ((method != "PUT" && method != "PATCH") || normalized(e["uri"].asString()) != normalized(kSettings))
                continue;
            const Json::Value first = bodyOf(e)["AdditionalMessageIDs"][0];
            if (first["MessageID"].asString().empty())
                continue;
            QString text = QString::fromStdString(first["MessageID"].asString());
            QStringList arguments;
            for (const Json::Value& a : first["MessageArgs"])
                arguments << QString::fromStdString(a.asString());
            out << (arguments.isEmpty() ? text : text + " " + arguments.join("|"));
        }
        return out;
    }
    std::vector<int64_t> sleepsOf(CClock::Purpose purpose) const { return testClock->sleeps(purpose); }

    int watcherWaits = 0;
};

}  // namespace

// Every change, in order; the rewrite of a completion not announced
// before; the state written as the engine ends is published before the run
// returns. The watcher looks every 10 s.
TEST_F(WatcherTest, EachChangeIsPublishedInOrder)
{
    const QString started = "DQM.1.0.ComponentDeploymentStarted";
    const QString completed = "DQM.1.0.DeploymentCompleted";
    const QStringList states{
        details("", QString(), "DQM.1.0.BaselineStarted"),
        details(started, "a.zip", "DQM.1.0.BaselineStarted"),
        details(started, "b.zip,c.zip", "DQM.1.0.BaselineStarted"),
        details(completed, "d.zip", "DQM.1.0.BaselineStarted"),
        details(completed, "d.zip", "DQM.1.0.BaselineCompleted"),
        details(completed, "d.zip", "DQM.1.0.BaselineDone"),
    };
    for (const QString& state : states)
        engine->addGatedState(1, state);
    scriptInTurn(int(states.size()));
    sim->redfishJournal(true);
    EXPECT_EQ(runEngine(), 2);
    EXPECT_EQ(published(), QStringList({"DQM.1.0.BaselineStarted", started + " a.zip", started + " b.zip|c.zip",
                                        "DQM.1.0.ComponentDeploymentInProgress d.zip", "DQM.1.0.BaselineDone"}));
    const Json::Value list = agentPage("settings")["AdditionalMessageIDs"];
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[0]["MessageID"].asString(), "DQM.1.0.BaselineDone");
    EXPECT_TRUE(logText().contains("DQM Granular status update Node Status Code is  " + completed.toUtf8()));
    EXPECT_TRUE(logText().contains("DQM Granular status update Node Args are is  d.zip"));
    EXPECT_TRUE(logText().contains("Stopped File Watcher"));
    EXPECT_TRUE(logText().contains("The progress watcher used "));

    const std::vector<int64_t> looks = sleepsOf(CClock::Purpose::EngineProgress);
    ASSERT_GE(looks.size(), states.size() + 1);
    for (int64_t look : looks)
        EXPECT_EQ(look, 10000);
    // The run waits for the last pass in short looks, 30 s at the most.
    const std::vector<int64_t> lastPass = sleepsOf(CClock::Purpose::EngineProgressEnd);
    for (int64_t look : lastPass)
        EXPECT_LE(look, 100);
    EXPECT_LE(std::accumulate(lastPass.begin(), lastPass.end(), int64_t(0)), 30000);
}

// The newest file was there before the run: the engine's writes to it are
// never published; a file of its own is picked up at the next look, and
// one that comes after it is not looked at.
TEST_F(WatcherTest, FilesFromBeforeTheRunAreNotWatched)
{
    ASSERT_TRUE(
        orvtest::writeTextFile(FakeEngine::executionDetailsPath(7), details("Old.Node", "x", "Old.Base").toUtf8()));
    ASSERT_TRUE(orvtest::writeTextFile(FakeEngine::executionDetailsPath(1), details("", QString(), "Older").toUtf8()));
    engine->addGatedState(1, details("", QString(), "Rewritten.Old"));
    engine->addGatedState(2, details("", QString(), "New.First"));
    engine->addGatedState(2, details("", QString(), "New.Second"));
    engine->addGatedState(3, details("", QString(), "Newer.File"));
    engine->addGatedState(2, details("", QString(), "New.Third"));
    // 0: the old file rewritten; 1: the run's own file; 3: a newer file.
    script({{0}, {1}, {}, {2}, {3}, {4}}, 5);
    sim->redfishJournal(true);
    EXPECT_EQ(runEngine(), 2);
    EXPECT_EQ(published(), QStringList({"New.First", "New.Second", "New.Third"}));
}

// What cannot be read, or holds no single status, publishes nothing; the
// watcher goes on with the next change. The depth bound and the reports'
// cap hold on the watcher's thread too.
TEST_F(WatcherTest, DetailsThatCannotBeReadPublishNothing)
{
    const QString good = details("", QString(), "DQM.1.0.Good");
    const QString deep = QString("<a>").repeated(100000) + QString("</a>").repeated(100000);
    QString large = "<d><baselineresults><baseline><status_code>DQM.1.0.Large</status_code></baseline>"
                    "</baselineresults>";
    large += QString("<pad>x</pad>").repeated(int(EngineReportFields::kMaxReportBytes / 12) + 1) + "</d>";
    // Two nodes are no node status: the baseline's is taken.
    const QString twoNodes = "<d><noderesults><node><status_code>A</status_code></node><node><status_code>B"
                             "</status_code></node></noderesults><baselineresults><baseline><status_code>"
                             "DQM.1.0.TwoNodes</status_code></baseline></baselineresults></d>";
    engine->addGatedState(1, details("DQM.1.0.Torn", "t.zip", "DQM.1.0.TornBase"), true);
    engine->addGatedState(1, "status=running");
    engine->addGatedState(1, twoNodes);
    engine->addGatedState(1, "<d><other/></d>");
    engine->addGatedState(1, deep);
    engine->addGatedState(1, large);
    engine->addGatedState(1, good);
    scriptInTurn(7);
    sim->redfishJournal(true);
    EXPECT_EQ(runEngine(), 2);
    EXPECT_EQ(published(), QStringList({"DQM.1.0.TwoNodes", "DQM.1.0.Good"}));
    // Each change read once, however often the watcher looked.
    EXPECT_EQ(logText().count("Error in reading the file /var/log/dqm/DQM_Execution_Details_1.xml"), 4);
    EXPECT_TRUE(logText().contains("/var/log/dqm/DQM_Execution_Details_1.xml: it holds "));
    EXPECT_TRUE(logText().contains("16777216"));
}

// A publication that raises the page cache's error is logged, and the
// watcher goes on to publish the next change.
TEST_F(WatcherTest, AFailedPublicationIsLoggedAndPollingGoesOn)
{
    engine->addGatedState(1, details("", QString(), "DQM.1.0.Lost"));
    engine->addGatedState(1, details("", QString(), "DQM.1.0.Published"));
    scriptInTurn(2);
    // The Settings page must be read again, and cannot be for a while.
    QStringList arguments;
    QString key;
    const QString file = kStaging + "/verifyinputfile.txt";
    ASSERT_EQ(dqm->encryptInputFile(dqm->prepareInputFileContents("Verify"), file, key), 0);
    dqm->addOperationArguments(arguments, file, "Verify");
    kox->invalidateNamespace(kNsSettings);
    failRequests("GET", kSettings, serverError(), 6);
    sim->redfishJournal(true);
    EXPECT_EQ(dqm->runZQDQM(arguments, 21600000, key, QString()), 2);
    testClock->setOnSleep(nullptr);
    EXPECT_EQ(published(), QStringList({"DQM.1.0.Published"}));
    EXPECT_TRUE(logText().contains("[ERROR]"));
    EXPECT_TRUE(logText().contains("The engine's progress could not be published: "));
}
