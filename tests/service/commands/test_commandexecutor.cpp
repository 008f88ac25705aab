// The executor base: the printing rule, the ten additional message entries,
// and the status services publishing on the simulator's pages, as the
// simulator holds them afterwards.
#include "executortest.h"
#include "orv/controllerconstants.h"
#include "orv/globallogging.h"
#include "qtprint.h"
#include "stdoutcapture.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

using orvtest::ExecutorTest;
using orvtest::ProbeExecutor;

namespace {

// The expected ids come from CGlobal::composeMessageId itself, so the tests below check which code
// lands in which entry, not how an id is spelled. Pass only codes that have an id: one that stayed
// empty would look the same as an unused entry.
std::string fullId(int code)
{
    QString id;
    CGlobal::composeMessageId(code, id);
    return id.toStdString();
}

}  // namespace

// Service mode and silent mode both keep a message off standard output but still log it.
// Severities 0, 1 and 2 are logged as [INFO], [ERROR] and [WARN]; severity 3 is printed and not
// logged, and an empty message does neither, not even its newline.
TEST_F(ExecutorTest, PrintingRule)
{
    const struct {
        bool serviceMode;
        bool silent;
        const char* message;
        bool simplify;
        bool newline;
        int severity;
        const char* printed;
        const char* logged;  // "" when nothing may be logged
        const char* level;
    } cases[] = {
        {false, false, "plain  text ", false, true, 0, "plain  text \n", "plain  text", "[INFO]"},
        {false, false, "  two \n\t lines  ", true, false, 1, "two lines", "two lines", "[ERROR]"},
        {false, false, "a warning", false, true, 2, "a warning\n", "a warning", "[WARN]"},
        {false, false, "severity three", false, true, 3, "severity three\n", "", ""},
        {true, false, "service mode", false, true, 0, "", "service mode", "[INFO]"},
        {false, true, "silently", false, true, 1, "", "silently", "[ERROR]"},
        {false, false, "", false, true, 1, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ProbeExecutor executor(c.serviceMode, c.silent, kox.get());
        // The log grows over the rows, so its length before the call marks where this row's text
        // begins; without the cut, a line of an earlier row could satisfy the checks.
        const QByteArray before = logText();
        orvtest::StdoutCapture out;
        executor.printAndLog(QString::fromUtf8(c.message), c.simplify, c.newline, c.severity, 0);
        EXPECT_EQ(out.take(), c.printed);
        const QByteArray added = logText().mid(before.size());
        // An empty expected text means the log must not grow at all. Otherwise the text is
        // searched for, not compared whole, because the logged line also carries its level.
        if (*c.logged) {
            EXPECT_TRUE(added.contains(c.logged)) << added.toStdString();
            EXPECT_TRUE(added.contains(c.level)) << added.toStdString();
        } else {
            EXPECT_TRUE(added.isEmpty()) << added.toStdString();
        }
    }
}

// The base throws from isCommandAllowed() instead of allowing or refusing, so an executor whose
// admission is asked for must bring its own rule. A parameter is set first to show that it changes
// nothing about that.
TEST_F(ExecutorTest, BaseHasNoAdmissionRuleAndIgnoresParameters)
{
    ProbeExecutor executor(false, false, kox.get());
    executor.setParameterList(HIntentList{HSharedPtr(new CHIntent(QStringLiteral("parameter")))});
    try {
        executor.isCommandAllowed();
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "isCommandAllowed() is not implemented");
    }
}

// The list has ten entries whatever goes in: the controller's error id first if there is one, then
// the engine's id, then the codes in their order. What does not fit is dropped and what is unused
// has an empty MessageID. With both ids and twelve codes, 2 + 8 fill the list and the last four
// codes are lost.
TEST_F(ExecutorTest, TenEntriesWhateverTheCodes)
{
    QList<int> twelve;
    // Gives 66, 67, 68, 69 three times over. Neighbouring codes differ, so a shifted or reordered
    // list shows up in the comparison.
    for (int i = 0; i < 12; ++i)
        twelve.append(66 + (i % 4));
    const struct {
        const char* controllerId;
        const char* engineId;
        QList<int> codes;
        QList<QStringList> arguments;
        std::vector<std::string> ids;
    } cases[] = {
        {"", "", {}, {}, std::vector<std::string>(10)},
        {"",
         "",
         twelve,
         {},
         {fullId(66), fullId(67), fullId(68), fullId(69), fullId(66), fullId(67), fullId(68), fullId(69), fullId(66),
          fullId(67)}},
        {"Base.1.0.Locked",
         "DQM.1.0.Busy",
         twelve,
         {},
         {"Base.1.0.Locked", "DQM.1.0.Busy", fullId(66), fullId(67), fullId(68), fullId(69), fullId(66), fullId(67),
          fullId(68), fullId(69)}},
        {"",
         "DQM.1.0.Busy",
         {108},
         {{"a.zip", "b.zip"}},
         {"DQM.1.0.Busy", fullId(108), "", "", "", "", "", "", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ids[0]);
        // The builder takes the controller's id from this shared state, not from an argument. Each
        // row sets it, to empty as well, or the "Base.1.0.Locked" of one row would still lead the
        // list of the next.
        orvState().g_vmoErrorMessageId = QString::fromUtf8(c.controllerId);
        const HIntentList entries =
            CCommandExecutor::buildAdditionalMessageIds(c.codes, c.arguments, QString::fromUtf8(c.engineId));
        // The size must be settled before the loop indexes entries 0 to 9.
        ASSERT_EQ(entries.size(), 10);
        bool ok = false;
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(entries[i]->getStringValue("MessageID", ok).toStdString(), c.ids[size_t(i)]) << i;
            // Argument lists belong to codes by the code's place among the codes, not by its
            // entry. In the last row the engine's id takes entry 0, so code 108 moves to entry 1,
            // yet it still gets argument list 0. An entry without arguments must lack MessageArgs
            // altogether.
            const bool argued = !c.arguments.isEmpty() && c.ids[size_t(i)] == fullId(108);
            EXPECT_EQ(entries[i]->hasMember("MessageArgs"), argued) << i;
            if (argued) {
                EXPECT_EQ(entries[i]->getStringList("MessageArgs", ok), (QStringList{"a.zip", "b.zip"}));
            }
        }
    }
}

// Code 33 is the success code: it is published as MessageID "Success" and the call returns 0. The
// requestor here is not TR, so the publishing ends with the agent's own Settings page.
TEST_F(ExecutorTest, StagedWithSuccessWritesStateAndMessageOnly)
{
    ProbeExecutor executor(false, false, kox.get());
    orvState().g_vmoErrorMessageId = QStringLiteral("Base.1.0.Locked");
    EXPECT_EQ(executor.setStateAndMessage("Staged", 33, {}, false, {}, QString()), 0);
    const Json::Value settings = agentPage("settings");
    EXPECT_EQ(settings["MessageID"].asString(), "Success");
    EXPECT_EQ(settings["RequestStatus"].asString(), "Staged");
    // A stored controller error alone writes no list.
    EXPECT_TRUE(!settings.isMember("AdditionalMessageIDs") || settings["AdditionalMessageIDs"].empty());
    // Staged does not record where the request took place, whereas Staging does; see
    // WhereTheRequestTookPlace.
    EXPECT_EQ(settings["InstallOrStageOccurredViaMode"].asString(), "None");
    const QByteArray log = logText();
    for (const char* line :
         {"retCode=33", "messageID=Success", "AdditionalMessageID count=0", "State successfully set to Staged",
          "MessageID successfully set to Success", "Operation requestor is not TR; skipping update to TR namespace"})
        EXPECT_TRUE(log.contains(line)) << line;
}

// A state the controller does not take is no success: a success becomes a
// failure and a failure keeps its code, both with the reason printed, and
// nothing after the state is written.
TEST_F(ExecutorTest, AStateTheControllerRefusesIsAFailure)
{
    // The message id is written before the state, which the second row makes visible: with one
    // PATCH let through, MessageID becomes "Success" while RequestStatus stays "Pending". Code 33
    // then returns 1, because a success that could not be published must not look like one; code
    // 47 returns 47.
    const struct {
        const char* label;
        int code;
        int skip;  // PATCHes of Settings that go through first
        int result;
        const char* messageId;  // Settings' MessageID afterwards
    } rows[] = {
        {"a success, nothing taken", 33, 0, 1, "Old"},
        {"a success, only its message taken", 33, 1, 1, "Success"},
        {"a failure, nothing taken", 47, 0, 47, "Old"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        setSettings(orvtest::parseJson(
            R"({"RequestStatus": "Pending", "MessageID": "Old", "InstallOrStageOccurredViaMode": "None"})"));
        useTree(true);
        // Faults that an earlier row did not use up would otherwise hit this row's writes and
        // upset its count of PATCHes let through.
        sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
        failRequests("PATCH", kSettings, serverError(), 3, row.skip);
        ProbeExecutor executor(false, false, kox.get());
        orvtest::StdoutCapture out;
        EXPECT_EQ(executor.setStateAndMessage("Staging", row.code, {66}, false, {}, QString()), row.result);
        const std::string printed = out.take();
        EXPECT_NE(printed.find("The management controller refused the request state Staging with MessageID "),
                  std::string::npos)
            << printed;
        EXPECT_NE(printed.find("the command failed"), std::string::npos) << printed;
        sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
        const Json::Value settings = agentPage("settings");
        EXPECT_EQ(settings["RequestStatus"].asString(), "Pending");
        EXPECT_EQ(settings["MessageID"].asString(), row.messageId);
        EXPECT_EQ(settings["InstallOrStageOccurredViaMode"].asString(), "None");
        // The call was given code 66, so a missing or empty list proves that publishing stopped at
        // the refused state and did not merely have nothing to add.
        EXPECT_TRUE(!settings.isMember("AdditionalMessageIDs") || settings["AdditionalMessageIDs"].empty());
    }
    // In service mode the reason reaches the log alone.
    failRequests("PATCH", kSettings, serverError(), 3);
    ProbeExecutor service(true, false, kox.get());
    orvtest::StdoutCapture out;
    const QByteArray before = logText();
    EXPECT_EQ(service.setStateAndMessage("Staged", 33, {}, false, {}, QString()), 1);
    EXPECT_EQ(out.take(), "");
    const QByteArray added = logText().mid(before.size());
    const int at = added.indexOf("The management controller refused the request state Staged");
    ASSERT_GE(at, 0) << added.toStdString();
    // Finds the start of the line that holds the message; with no newline before it, lastIndexOf
    // gives -1 and the line starts at 0. Only the text between there and the message is searched,
    // so an [ERROR] on another line does not count.
    const int line = added.lastIndexOf('\n', at) + 1;
    EXPECT_TRUE(added.mid(line, at - line).contains("[ERROR]")) << added.toStdString();
}

// The state picks Staged or Deployed and the service mode picks Auto or OnDemand. The state is
// matched with its exact case here, so "staging" records nothing, though RequestStatus is still
// written just as it was passed.
TEST_F(ExecutorTest, WhereTheRequestTookPlace)
{
    const struct {
        const char* state;
        bool serviceMode;
        const char* via;
    } cases[] = {
        {"Staging", false, "StagedInOnDemandMode"},
        {"Staging", true, "StagedInAutoMode"},
        {"Installing", false, "DeployedInOnDemandMode"},
        {"Activated", true, "DeployedInAutoMode"},
        {"staging", true, "None"},
        {"Installed", false, "None"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // Set back to None for each row. Otherwise the last two rows, which must record nothing,
        // would find the "DeployedInAutoMode" of the row before them.
        setSettings(orvtest::parseJson(R"({"InstallOrStageOccurredViaMode": "None"})"));
        useTree(true);
        ProbeExecutor executor(c.serviceMode, false, kox.get());
        EXPECT_EQ(executor.setStateAndMessage(c.state, 33, {}, true, {}, QString()), 0);
        EXPECT_EQ(agentPage("settings")["InstallOrStageOccurredViaMode"].asString(), c.via);
        EXPECT_EQ(agentPage("settings")["RequestStatus"].asString(), c.state);
    }
}

// With a code that has no message id the old list is removed and the code itself comes back, here
// 99999. Neither the new state nor the entry for code 66 is written, so RequestStatus stays at
// "Staging".
TEST_F(ExecutorTest, ACodeWithoutMessageIdOnlyClears)
{
    setSettings(orvtest::parseJson(R"({"AdditionalMessageIDs": [{"MessageID": "old"}], "RequestStatus": "Staging"})"));
    ProbeExecutor executor(false, false, kox.get());
    EXPECT_EQ(executor.setStateAndMessage("Staged", 99999, {66}, false, {}, QString()), 99999);
    const Json::Value settings = agentPage("settings");
    EXPECT_FALSE(settings.isMember("AdditionalMessageIDs"));
    EXPECT_EQ(settings["RequestStatus"].asString(), "Staging");
}

// The file names are joined with commas into the single argument of one extra entry, code 108,
// placed after the caller's codes; a component without ComponentFileName is passed over. The call
// returns 0 although code 7 reports a failure: the result tells whether publishing worked, not how
// the command ended.
TEST_F(ExecutorTest, FailedDependenciesAddOneEntryWithTheFileNames)
{
    sim->setAgentPage("redfish", "systeminventory", orvtest::parseJson(R"({"HasFailedDependencies": true,
        "FailedDependencyComponents": [{"ComponentFileName": "a.zip"}, {"Other": 1},
                                       {"ComponentFileName": "b.zip"}, {"ComponentFileName": "c.vib"}]})"));
    ProbeExecutor executor(false, false, kox.get());
    // Fewer argument lists than codes: the file names stay with code 108.
    EXPECT_EQ(executor.setStateAndMessage("InstallFailed", 7, {66, 67}, false, {{"x"}}, QString()), 0);
    const Json::Value list = agentPage("settings")["AdditionalMessageIDs"];
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(messageIds(list)[0], fullId(66));
    EXPECT_EQ(list[0]["MessageArgs"][0].asString(), "x");
    EXPECT_EQ(messageIds(list)[1], fullId(67));
    // Code 67 came without an argument list. If the names were simply appended to the one list
    // given, they would become list 1 and end up here instead of with code 108.
    EXPECT_FALSE(list[1].isMember("MessageArgs"));
    EXPECT_EQ(messageIds(list)[2], fullId(108));
    ASSERT_EQ(list[2]["MessageArgs"].size(), 1u);
    EXPECT_EQ(list[2]["MessageArgs"][0].asString(), "a.zip,b.zip,c.vib");
    EXPECT_EQ(messageIds(list)[3], "");
}

// The skip flag matters for Activated; the two failed states and InstalledPendingReboot read the
// inventory even with it set, and Staged does not read it even without. Unlike the rule for where
// a request took place, this match ignores case, as "activatefailed" shows.
TEST_F(ExecutorTest, WhichStatesReadTheInventory)
{
    const struct {
        const char* state;
        bool skip;
        bool reads;
    } cases[] = {
        {"Activated", true, false},
        {"Activated", false, true},
        {"activatefailed", true, true},
        {"InstallFailed", true, true},
        {"InstalledPendingReboot", true, true},
        {"Staged", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        useTree(true);
        ProbeExecutor executor(false, false, kox.get());
        executor.setStateAndMessage(c.state, 33, {}, c.skip, {}, QString());
        EXPECT_EQ(of(sent(), "GET", kInventory).size(), c.reads ? 1u : 0u);
    }
}

// The inventory page without "HasFailedDependencies": as written, the read
// threw after the state was published, so the additional messages and the
// management product's copy never followed. It counts as false now.
TEST_F(ExecutorTest, InventoryWithoutTheFlagCountsAsNoFailedDependencies)
{
    teramisRequest("Installing");
    ASSERT_EQ(kox->ensureLoaded(kNsZqServerSettings), 0);
    ProbeExecutor executor(false, false, kox.get());
    // Starts at -1 so that a throw, after which the test goes on, cannot pass for the expected 0.
    int result = -1;
    EXPECT_NO_THROW(result = executor.setStateAndMessage("InstallFailed", 7, {66}, false, {}, QString()));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(messageIds(agentPage("settings")["AdditionalMessageIDs"])[0], fullId(66));
    const Json::Value installState = productPage()["InstallState"];
    EXPECT_EQ(installState["State"].asString(), "InstallFailed");
    EXPECT_EQ(installState["MessageID"].asString(), "ComponentFailedToDeploy");
    EXPECT_EQ(messageIds(installState["AdditionalMessageIDs"])[0], fullId(66));
    EXPECT_TRUE(logText().contains("[WARN]")) << logText().toStdString();
    EXPECT_TRUE(logText().contains("HasFailedDependencies is missing from the SystemInventory name space"));
}

// The agent's own page is written in full before the change is noticed, so its message id and list
// stand. Result 16 then tells the caller that the request is no longer the one it worked on.
TEST_F(ExecutorTest, AChangedRequestGivesSixteenAfterTheStateWasWritten)
{
    teramisRequest("Staging");
    // Loaded while the product page still says Staging, so kox holds the original request. The
    // page must be changed after this load, or there would be no difference to notice.
    ASSERT_EQ(kox->ensureLoaded(kNsZqServerSettings), 0);
    // The management product replaces its request meanwhile.
    Json::Value product = productPage();
    product["InstallState"]["State"] = "Pending";
    sim->setProductPage("redfish", "firmwaredriverbaselinesettings", product);
    ProbeExecutor executor(false, false, kox.get());
    orvtest::StdoutCapture out;
    EXPECT_EQ(executor.setStateAndMessage("Staged", 33, {67}, false, {}, QString()), 16);
    EXPECT_EQ(out.take(), "Operation request was changed unexpectedly while processing previous request\n");
    const Json::Value settings = agentPage("settings");
    EXPECT_EQ(settings["MessageID"].asString(), "Success");
    // Written as asked, then repaired: the request it belonged to is gone.
    EXPECT_EQ(settings["RequestStatus"].asString(), "StageFailed");
    EXPECT_EQ(messageIds(settings["AdditionalMessageIDs"])[0], fullId(67));
    // A new pending request is never overwritten.
    EXPECT_EQ(productPage()["InstallState"]["State"].asString(), "Pending");
    EXPECT_TRUE(logText().contains("[ERROR]"));

    // The first call does not settle the mismatch: a new executor on the same kox gets 16 again,
    // after its own list has reached the agent's page.
    ProbeExecutor again(false, false, kox.get());
    orvtest::StdoutCapture out2;
    EXPECT_EQ(again.setAdditionalMessage({68}), 16);
    EXPECT_EQ(out2.take(), "Operation request was changed unexpectedly while processing previous request\n");
    EXPECT_EQ(messageIds(agentPage("settings")["AdditionalMessageIDs"])[0], fullId(68));
}

// The normal course for a TR request: what goes to the agent's page is copied to InstallState on
// the product page. An engine id is enough to have the list written even with no codes, and it
// takes the first entry.
TEST_F(ExecutorTest, UnchangedRequestIsPublishedOnTheProductPage)
{
    teramisRequest("Staging");
    ASSERT_EQ(kox->ensureLoaded(kNsZqServerSettings), 0);
    ProbeExecutor executor(true, false, kox.get());
    EXPECT_EQ(executor.setStateAndMessage("Staging", 33, {}, false, {}, "DQM.1.0.Started"), 0);
    const Json::Value installState = productPage()["InstallState"];
    EXPECT_EQ(installState["State"].asString(), "Staging");
    EXPECT_EQ(installState["MessageID"].asString(), "Success");
    EXPECT_EQ(messageIds(installState["AdditionalMessageIDs"])[0], "DQM.1.0.Started");
    EXPECT_EQ(agentPage("settings")["InstallOrStageOccurredViaMode"].asString(), "StagedInAutoMode");
    EXPECT_TRUE(logText().contains("DQMadditionalMessageID = DQM.1.0.Started"));
}

TEST_F(ExecutorTest, AdditionalMessagesOnly)
{
    ProbeExecutor executor(false, false, kox.get());
    // No codes means nothing to publish: the call returns 1 and leaves the Settings page alone, so
    // an existing list is not emptied by accident.
    EXPECT_EQ(executor.setAdditionalMessage({}), 1);
    EXPECT_TRUE(of(sent(), "PATCH", kSettings).empty());
    EXPECT_TRUE(of(sent(), "PUT", kSettings).empty());

    setSettings(orvtest::parseJson(R"({"AdditionalMessageIDs": [{"MessageID": "old"}]})"));
    useTree(true);
    ProbeExecutor second(false, false, kox.get());
    EXPECT_EQ(second.setAdditionalMessage({66, 69}), 0);
    const Json::Value list = agentPage("settings")["AdditionalMessageIDs"];
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(messageIds(list)[0], fullId(66));
    EXPECT_EQ(messageIds(list)[1], fullId(69));
    // Replaced in one write; nothing was cleared first.
    EXPECT_TRUE(of(sent(), "PUT", kSettings).empty());
}

// A granular status is one code with its arguments, and it takes the place of the whole list on
// both the agent's page and the product page.
TEST_F(ExecutorTest, GranularStatusReplacesTheList)
{
    teramisRequest("Installing");
    ASSERT_EQ(kox->ensureLoaded(kNsZqServerSettings), 0);
    setSettings(orvtest::parseJson(R"({"AdditionalMessageIDs": [{"MessageID": "old"}, {"MessageID": "older"}]})"));
    ProbeExecutor executor(false, false, kox.get());
    // With the last argument true the text is split at commas and empty parts are kept:
    // "a.zip,,b.zip" gives "a.zip", "" and "b.zip", so later arguments keep their positions.
    executor.updateGranularStatus(68, "a.zip,,b.zip", true);
    Json::Value list = agentPage("settings")["AdditionalMessageIDs"];
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(messageIds(list)[0], fullId(68));
    ASSERT_EQ(list[0]["MessageArgs"].size(), 3u);
    EXPECT_EQ(list[0]["MessageArgs"][1].asString(), "");
    EXPECT_EQ(messageIds(list)[1], "");
    EXPECT_EQ(messageIds(productPage()["InstallState"]["AdditionalMessageIDs"])[0], fullId(68));
    const QByteArray log = logText();
    EXPECT_TRUE(log.contains("Clearing previous Additional Message ID's from ORV Settings"));
    EXPECT_TRUE(log.contains(QByteArray("Granular status update  is : ") + fullId(68).c_str()));
    EXPECT_TRUE(log.contains("Granular status Args are : a.zip,,b.zip"));

    // With false the text stays one argument, commas included. The new code is again in entry 0,
    // which shows that calls replace each other and do not add up.
    executor.updateGranularStatus(69, "one,two", false);
    list = agentPage("settings")["AdditionalMessageIDs"];
    ASSERT_EQ(list[0]["MessageArgs"].size(), 1u);
    EXPECT_EQ(list[0]["MessageArgs"][0].asString(), "one,two");
}

TEST_F(ExecutorTest, NothingIsPublishedForAnotherRequestor)
{
    // Both name spaces are loaded and the requests so far taken out first, so that any request
    // seen afterwards could only come from syncStateWithTR itself. For a requestor other than TR
    // it sends nothing, not even a read.
    ASSERT_EQ(kox->ensureLoaded(kNsSettings), 0);
    ASSERT_EQ(kox->ensureLoaded(kNsZqOrv), 0);
    sent();
    EXPECT_EQ(kox->syncStateWithTR(false, false), 0);
    EXPECT_TRUE(sent().empty()) << describe(sent());
}

// The request changed here too, but the agent's own status is Idle, so there is no state in
// progress to turn into a failed one: Settings gets no PATCH and the result is still 16. Unlike a
// new Pending request, the "Installing" put on the product page is overwritten.
TEST_F(ExecutorTest, AnIdleRequestIsNotRepairedButStillSixteen)
{
    teramisRequest("Staged");
    ASSERT_EQ(kox->ensureLoaded(kNsZqServerSettings), 0);
    Json::Value product = productPage();
    product["InstallState"]["State"] = "Installing";
    sim->setProductPage("redfish", "firmwaredriverbaselinesettings", product);
    sent();
    EXPECT_EQ(kox->syncStateWithTR(false, false), 16);
    const Json::Value requests = sent();
    EXPECT_TRUE(of(requests, "PATCH", kSettings).empty()) << describe(requests);
    EXPECT_EQ(agentPage("settings")["RequestStatus"].asString(), "Idle");
    // The full update went out: the state the agent holds.
    EXPECT_EQ(productPage()["InstallState"]["State"].asString(), "Idle");
}
