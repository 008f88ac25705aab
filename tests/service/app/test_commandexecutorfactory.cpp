// The executor factory: the flags read from the parameters, the "Verify"
// member written on the simulator's main page, the clearing executors, the
// settings composite, help and version, the service steps, the rows
// without an executor class yet, the indexes without a row, and each row's
// admission as the base's entry runs it.
#include "../commands/executortest.h"
#include "app/commandexecutorfactory.h"
#include "commands/addcertificatecommandexecutor.h"
#include "commands/clearstagingdirectorycommandexecutor.h"
#include "commands/clearvmocredscommandexecutor.h"
#include "commands/commandindex.h"
#include "commands/deletecertificatecommandexecutor.h"
#include "commands/deregistercommandexecutor.h"
#include "commands/exportconfigcommandexecutor.h"
#include "commands/helpcommandexecutor.h"
#include "commands/importconfigcommandexecutor.h"
#include "commands/importconfigfromkpfcommandexecutor.h"
#include "commands/importkeyscommandexecutor.h"
#include "commands/isselfupdatecommandexecutor.h"
#include "commands/quillanestatuscommandexecutor.h"
#include "commands/registercommandexecutor.h"
#include "commands/registerprovidercommandexecutor.h"
#include "commands/setcommandexecutor.h"
#include "commands/startcommandexecutor.h"
#include "commands/statuscommandexecutor.h"
#include "commands/stopcommandexecutor.h"
#include "commands/unavailablecommandexecutor.h"
#include "commands/versioncommandexecutor.h"
#include "deploy/configurecommandexecutor.h"
#include "deploy/highsecurityofflinedeploycommandexecutor.h"
#include "deploy/installcommandexecutor.h"
#include "deploy/rebootcommandexecutor.h"
#include "deploy/verifycommandexecutor.h"
#include "deploy/vmoqueuedupdateexecutor.h"
#include "qtprint.h"
#include "staging/stagecommandexecutor.h"
#include "stdoutcapture.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using orvtest::ExecutorTest;
using orvtest::ProbeExecutor;
using Flags = CCommandExecutorFactory::Flags;

namespace {

// Parameter records as the parser makes them: "name" or "name=value".
HIntentList params(const std::vector<std::string>& words)
{
    // The split is at the first "=", so later ones stay in the value. Without one, find gives
    // npos, substr(0, npos) is the whole word and the value is a null string: "noautoverify"
    // becomes a name with no value, "vmousername=u" a name and "u".
    HIntentList list;
    for (const std::string& w : words) {
        const HSharedPtr p(new CHIntent(QStringLiteral("parameter")));
        const size_t eq = w.find('=');
        p->setString("parameter_name", QString::fromStdString(w.substr(0, eq)));
        p->setString("parameter_value", eq == std::string::npos ? QString() : QString::fromStdString(w.substr(eq + 1)));
        p->setInt("parameter_index", -1);
        list.append(p);
    }
    return list;
}

// Starts from the default flags and applies one change, so a table row states only what differs
// from them. The parameter is a plain function pointer, which a lambda without captures converts
// to.
Flags flagsWith(void (*change)(Flags&))
{
    Flags f;
    change(f);
    return f;
}

}  // namespace

// Names are matched without regard to case, but position matters for some commands. At index 4
// "noautoverify" counts after another parameter, at 5 it does not; the same holds for "force" at
// 17 against 12. The return code is trimmed (" 42 " gives "42"), and index 16 falls back to "1"
// when its word is absent or not first, while 25 keeps the default.
TEST(ExecutorFactoryFlags, OneValueFromTheParameters)
{
    const struct {
        int index;
        std::vector<std::string> words;
        Flags expected;
    } cases[] = {
        {4, {}, Flags()},
        {4, {"vmousername=u", "NoAutoVerify"}, flagsWith([](Flags& f) { f.noAutoVerify = true; })},
        {4, {"offlinehighsecurity"}, flagsWith([](Flags& f) { f.offlineHighSecurity = true; })},
        {4, {"OFFLINEHIGHSECURITY", "noautoverify"}, flagsWith([](Flags& f) {
             f.offlineHighSecurity = true;
             f.noAutoVerify = true;
         })},
        {5, {"noautoverify"}, flagsWith([](Flags& f) { f.noAutoVerify = true; })},
        {5, {"vmousername=u", "noautoverify"}, Flags()},
        {12, {}, Flags()},
        {12, {"Force"}, flagsWith([](Flags& f) { f.askConfirmation = false; })},
        {12, {"vmousername=u", "force"}, Flags()},
        {15, {"SHORT"}, flagsWith([](Flags& f) { f.shortVersion = true; })},
        {15, {"x", "short"}, Flags()},
        {17, {"x", "force"}, flagsWith([](Flags& f) { f.force = true; })},
        {7, {"FILENAME=/a", "importEverything"}, flagsWith([](Flags& f) { f.importEverything = true; })},
        {16, {}, flagsWith([](Flags& f) { f.returnCodeText = "1"; })},
        {16, {"orvreturncode= 42 "}, flagsWith([](Flags& f) { f.returnCodeText = "42"; })},
        {16, {"x", "orvreturncode=42"}, flagsWith([](Flags& f) { f.returnCodeText = "1"; })},
        {25, {}, Flags()},
        {25, {"OrvReturnCode=\t7"}, flagsWith([](Flags& f) { f.returnCodeText = "7"; })},
        {2, {"serversettings"}, flagsWith([](Flags& f) { f.serverSettings = true; })},
        {20, {"x", "ServerSettings"}, flagsWith([](Flags& f) { f.serverSettings = true; })},
        // A flag belongs to its own command only.
        {17, {"short", "noautoverify"}, Flags()},
        {4, {"force"}, Flags()},
    };
    for (const auto& c : cases) {
        // The whole record is compared, so a flag that a row does not name but that was set all
        // the same fails the row too.
        const Flags got = CCommandExecutorFactory::readFlags(c.index, params(c.words));
        EXPECT_TRUE(got == c.expected) << c.index << " " << (c.words.empty() ? "" : c.words.back()) << " return code '"
                                       << got.returnCodeText.toStdString() << "'";
    }
}

// At index 4 the option counts in any place, unless the offline word is there, which leaves the
// field alone. At 5 and 21 the number of parameters matters: no parameter gives "autoVerify", a
// lone "noautoverify" at 5 gives "noAutoVerify", and two parameters at 5 write nothing. The rows
// with an empty log text are those without a write, so the page keeps its "noVerify".
TEST_F(ExecutorTest, VerifyFieldOfTheDeploys)
{
    const struct {
        int index;
        std::vector<std::string> words;
        bool useTaskQueue;
        const char* verify;  // on the simulator's page afterwards
        const char* logged;  // "" for no line
    } cases[] = {
        {4, {}, false, "autoVerify", "successfully set verify field to autoVerify"},
        {4, {"vmousername=u", "noautoverify"}, true, "noAutoVerify", "successfully set verify field to noAutoVerify"},
        {4, {"noautoverify", "offlinehighsecurity"}, false, "noVerify", ""},
        {5, {}, false, "autoVerify", "successfully set verify field to autoverify"},
        {5, {}, true, "autoVerify", "successfully set verify field to autoverify"},
        {5, {"NOAUTOVERIFY"}, false, "noAutoVerify", "successfully set verify field to noautoverify"},
        {5, {"vmousername=u", "noautoverify"}, true, "noVerify", ""},
        {21, {}, false, "autoVerify", "successfully set verify field to autoverify"},
        {21, {"x"}, false, "noVerify", ""},
        {16, {}, false, "noVerify", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + (c.words.empty() ? "" : " " + c.words.back()));
        // Put back for each row: the "autoVerify" written by one row would otherwise still be
        // there for the next one that expects no write.
        sim->setAgentPage("redfish", "", dataFile("ORV.json"));
        useTree(true);
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, true, c.useTaskQueue);
        HIntentList list = params(c.words);
        CCommandExecutorSharedPtr out;
        const QByteArray before = logText();
        EXPECT_TRUE(factory.createCommandExecutor(c.index, list, out, false));
        EXPECT_EQ(agentPage("")["Verify"].asString(), c.verify);
        // Only what this row added is searched, since several rows log the same sentence.
        const QByteArray added = logText().mid(before.size());
        if (*c.logged) {
            EXPECT_TRUE(added.contains(c.logged)) << added.toStdString();
        } else {
            EXPECT_FALSE(added.contains("successfully set verify field")) << added.toStdString();
        }
    }
}

// The write of the "Verify" field is a side step: when the controller refuses it, the executor is
// still built and true returned. The success line must then be absent, and the page shows the
// value it had before.
TEST_F(ExecutorTest, AFailedVerifyWriteStillBuilds)
{
    failRequests("PATCH", kMain, serverError(), 3);
    CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, true, false);
    HIntentList list;
    CCommandExecutorSharedPtr out;
    EXPECT_TRUE(factory.createCommandExecutor(4, list, out, false));
    EXPECT_TRUE(out);
    EXPECT_EQ(agentPage("")["Verify"].asString(), "noVerify");
    EXPECT_FALSE(logText().contains("successfully set verify field"));
}

// An index without a row is a programming error and throws, unlike index 25 without the task
// queue, which is answered with false. A caller has to be ready for both.
TEST_F(ExecutorTest, IndexesWithoutARowThrowAndKeepTheExecutor)
{
    CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, false, true);
    for (int index : {0, 24, -1, -1000, 29, 1000}) {
        SCOPED_TRACE(index);
        // A real executor, not a null pointer, is held beforehand, so that the comparison at the
        // end would notice an output that was cleared as well as one that was replaced.
        const CCommandExecutorSharedPtr held(new ProbeExecutor(false, false, kox.get()));
        CCommandExecutorSharedPtr out = held;
        HIntentList list;
        try {
            factory.createCommandExecutor(index, list, out, false);
            ADD_FAILURE() << "no throw";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to initialize command execution object; unsupported command");
        }
        EXPECT_EQ(out, held);
    }
    // The throw comes before any talk with the controller: no "Verify" write and no read is made
    // for an index that does not exist.
    EXPECT_TRUE(sent().empty()) << describe(sent());
}

// The refusal is quiet: false, nothing in the log, and the caller's pointer as it was. The second
// factory differs in its last argument only and builds the executor from the same parameters, so
// the flag alone decides.
TEST_F(ExecutorTest, QueuedUpdateNeedsTheTaskQueue)
{
    const CCommandExecutorSharedPtr held(new ProbeExecutor(false, false, kox.get()));
    CCommandExecutorSharedPtr out = held;
    HIntentList list = params({"orvreturncode=0"});
    const QByteArray before = logText();
    CCommandExecutorFactory without(adapter.get(), kox.get(), false, false, false, false);
    EXPECT_FALSE(without.createCommandExecutor(25, list, out, false));
    EXPECT_EQ(out, held);
    EXPECT_EQ(logText(), before);

    CCommandExecutorFactory with(adapter.get(), kox.get(), false, false, false, true);
    EXPECT_TRUE(with.createCommandExecutor(25, list, out, false));
    EXPECT_NE(out, held);
}

// DEPLOY with "offlinehighsecurity" builds the offline deploy before the
// task-queue flag and the verify option count, and CONFIGURE its executor,
// both with the factory's flags; DEPLOYREBOOT never takes the offline one.
TEST_F(ExecutorTest, OfflineDeployAndConfigureRows)
{
    for (const bool taskQueue : {false, true}) {
        SCOPED_TRACE(taskQueue ? "task queue" : "no task queue");
        // The four flags after the two pointers are, in this order, the service mode, the offline
        // mode, the silent flag and the task-queue flag. They are plain bools, so the compiler
        // does not notice two that change places.
        CCommandExecutorFactory factory(adapter.get(), kox.get(), true, true, true, taskQueue);
        CCommandExecutorSharedPtr out;
        // The offline word stands second and in mixed case, after an option that would otherwise
        // write the "Verify" field: it has to win from any position.
        HIntentList list = params({"noautoverify", "OfflineHighSecurity"});
        ASSERT_TRUE(factory.createCommandExecutor(4, list, out, false));
        ASSERT_TRUE(out.dynamicCast<CHighSecurityOfflineDeployCommandExecutor>());
        EXPECT_TRUE(out->serviceMode());
        EXPECT_TRUE(out->silent());
        // The same word at index 5 has no effect on the class that is built: there the task-queue
        // flag alone chooses between the two executors.
        list = params({"offlinehighsecurity"});
        ASSERT_TRUE(factory.createCommandExecutor(5, list, out, false));
        if (taskQueue)
            EXPECT_TRUE(out.dynamicCast<CVMOQueuedUpdateExecutor>());
        else
            EXPECT_TRUE(out.dynamicCast<CInstallCommandExecutor>());
        list = params({"options=BIOS", "serversettings"});
        ASSERT_TRUE(factory.createCommandExecutor(20, list, out, false));
        ASSERT_TRUE(out.dynamicCast<CConfigureCommandExecutor>());
        EXPECT_TRUE(out->silent());
    }
}

// CLEARSTAGING builds the clearing executor with both flags clear whatever
// the task-queue flag; the clearing step of the compound commands may clear
// a staged request and takes the factory's task-queue flag.
TEST_F(ExecutorTest, ClearingTheStagingDirectoryAsACommandAndAsAnInnerStep)
{
    for (const bool taskQueue : {false, true}) {
        SCOPED_TRACE(taskQueue ? "task queue" : "no task queue");
        CCommandExecutorFactory factory(adapter.get(), kox.get(), true, false, true, taskQueue);
        HIntentList list;
        CCommandExecutorSharedPtr out;
        ASSERT_TRUE(factory.createCommandExecutor(11, list, out, false));
        // dynamicCast gives a null pointer for another class. The ASSERT after it leaves the test
        // at once, so the calls below do not run on null; an EXPECT would go on and crash.
        const auto command = out.dynamicCast<CClearStagingDirectoryCommandExecutor>();
        ASSERT_TRUE(command);
        EXPECT_FALSE(command->allowWhenStaged());
        EXPECT_FALSE(command->taskQueueMode());
        EXPECT_TRUE(command->serviceMode());
        EXPECT_TRUE(command->silent());
        EXPECT_EQ(CCommandExecutorFactory::commandWord(11), "CLEARSTAGING");
        // The inner step is made by a method of its own, not through the table: with the factory's
        // task-queue flag set, the command has taskQueueMode false and the step has it true.
        const auto step = factory.createClearStagingExecutor().dynamicCast<CClearStagingDirectoryCommandExecutor>();
        ASSERT_TRUE(step);
        EXPECT_TRUE(step->allowWhenStaged());
        EXPECT_EQ(step->taskQueueMode(), taskQueue);
    }
}

// STATUS builds the queue status while the cached update mode is one of the
// task queue's, the Status command otherwise, each with the factory's
// offline flag and the "serversettings" word.
TEST_F(ExecutorTest, StatusIsTheQueueStatusInTheTaskQueueMode)
{
    // The rows differ in what the namespace cache has decided, not in the factory alone. "before
    // any decision" has the same pages as the legacy rows but no decided mode, and must end with
    // the plain Status command too.
    const struct {
        const char* label;
        bool queueCompleted;  // the pages give mode 86; otherwise 82
        std::vector<std::string> words;
        bool zephran;
        bool queueStatus;
    } cases[] = {
        {"a completed queue", true, {}, false, true},
        {"a completed queue, offline", true, {"SERVERSETTINGS"}, true, true},
        {"a legacy request", false, {}, true, false},
        {"a legacy request with serversettings", false, {"serversettings"}, false, false},
        {"before any decision", false, {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json::Value settings;
        // Mode 86 is given by these together: the queued updates enabled, the completed message
        // and a queue whose entry is complete. The legacy rows clear the three of them, which
        // gives 82.
        settings["EnableVmoQueuedUpdates"] = c.queueCompleted;
        settings["MessageID"] = c.queueCompleted ? "VmoQueuedUpdateCompleted" : "";
        setSettings(settings);
        sim->setTaskQueue(c.queueCompleted ? entries({"Complete"}) : Json::Value(Json::arrayValue));
        useTree(true);
        // The factory looks at the mode that is already cached. This call puts it there; the last
        // row leaves it out to test the state before it.
        if (std::string(c.label) != "before any decision") {
            EXPECT_EQ(kox->determineUpdateMode(), c.queueCompleted ? 86 : 82);
        }
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, c.zephran, false, c.queueCompleted);
        HIntentList list = params(c.words);
        CCommandExecutorSharedPtr out;
        ASSERT_TRUE(factory.createCommandExecutor(2, list, out, false));
        // The word lists are either empty or hold just "serversettings" in some case, so "not
        // empty" is the expected flag.
        const bool serverSettings = !c.words.empty();
        if (c.queueStatus) {
            const auto queue = out.dynamicCast<CQuillaneStatusCommandExecutor>();
            ASSERT_TRUE(queue);
            EXPECT_EQ(queue->zephranMode(), c.zephran);
            EXPECT_EQ(queue->serverSettings(), serverSettings);
        } else {
            const auto status = out.dynamicCast<CStatusCommandExecutor>();
            ASSERT_TRUE(status);
            EXPECT_EQ(status->zephranMode(), c.zephran);
            EXPECT_EQ(status->serverSettings(), serverSettings);
        }
        EXPECT_TRUE(out->isCommandAllowed());
        EXPECT_FALSE(out->serviceMode());
    }
}

// Row 3 builds the stage command with the factory's flags; in the
// task-queue mode it only clears the staging directory and fails.
TEST_F(ExecutorTest, RowThreeBuildsTheStageCommand)
{
    // Both modes build the same class, so the cast cannot tell them apart; the difference shows
    // only when the command runs.
    for (const bool taskQueue : {false, true}) {
        SCOPED_TRACE(taskQueue ? "task queue" : "engine path");
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, false, taskQueue);
        HIntentList list;
        CCommandExecutorSharedPtr out;
        ASSERT_TRUE(factory.createCommandExecutor(3, list, out, false));
        ASSERT_TRUE(out.dynamicCast<CStageCommandExecutor>());
        EXPECT_EQ(CCommandExecutorFactory::commandWord(3), "STAGE");
        // On the engine path the command is built but not run here. Only the task-queue mode,
        // which ends early with 1, is carried through.
        if (!taskQueue)
            continue;
        orvtest::StdoutCapture console;
        EXPECT_EQ(out->run(), 1);
        // The first line comes from the clearing step and holds only while the staging directory
        // does not exist; the second is the reason for the 1.
        EXPECT_EQ(console.take(), "Clear staging: Staging directory /tmp/stagingdirectory does not exist\n"
                                  "Vmo queued updates mode is enabled, staging operation is not required\n");
    }
}

// Row 17 builds VERIFY in either mode; "force" in any position forces it:
// the request waiting for its reboot is activated at once.
TEST_F(ExecutorTest, RowSeventeenBuildsTheVerifyCommand)
{
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "force" : "plain");
        setMain(orvtest::parseJson(R"({"Verify": "autoVerify", "LastBootUptime": "20260101000000"})"));
        setSettings(orvtest::parseJson(R"({"RequestStatus": "InstalledPendingReboot"})"));
        // The settings were changed behind the cache's back, so it must read the pages again
        // before the executor asks it for the request's state.
        kox->reloadNamespaces(true, true, true, true);
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, true, true);
        // The list begins with another parameter, so "FORCE" stands second and in capitals:
        // neither its place nor its case may matter at this index.
        HIntentList list{CCommandExecutorFactory::parameterRecord(QStringLiteral("vmousername"), QStringLiteral("x"))};
        if (force)
            list << CCommandExecutorFactory::parameterRecord(QStringLiteral("FORCE"), QString());
        CCommandExecutorSharedPtr out;
        ASSERT_TRUE(factory.createCommandExecutor(17, list, out, false));
        ASSERT_TRUE(out.dynamicCast<CVerifyCommandExecutor>());
        EXPECT_EQ(CCommandExecutorFactory::commandWord(17), "VERIFY");
        // 1767225600 is 2026-01-01 00:00:00 UTC, the moment that LastBootUptime gives when read as
        // UTC. The machine thus seems not to have booted since the installation: the plain run
        // returns 1 and leaves the request pending, while the forced one returns 33 and activates
        // it.
        orvtest::setBootTime(1767225600);
        EXPECT_EQ(out->run(), force ? 33 : 1);
        EXPECT_EQ(agentPage("settings")["RequestStatus"].asString(), force ? "Activated" : "InstalledPendingReboot");
    }
}

// Every row whose executor class is still missing: flags and the "Verify"
// field first, then a stand-in that names the command and fails with 1.
TEST_F(ExecutorTest, RowsNotYetBuiltSayWhichCommand)
{
    const std::vector<std::pair<int, const char*>> rows = {
        {18, "RECOVER"},
        {21, "SCHEDULE"},
    };
    // Silence concerns the console only: the message and its "[ERROR]" mark are expected in the
    // log in both rounds, on standard output just when the factory is not silent.
    for (bool silent : {false, true}) {
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, silent, true);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.second);
            HIntentList list;
            CCommandExecutorSharedPtr out;
            ASSERT_TRUE(factory.createCommandExecutor(row.first, list, out, false));
            ASSERT_TRUE(out.dynamicCast<CUnavailableCommandExecutor>());
            EXPECT_EQ(out->silent(), silent);
            const std::string message = std::string(row.second) + " is not available in this build of ORV.";
            // The log is measured right before the run, so that text from building the executor or
            // from the rows before is not taken for its message.
            const QByteArray before = logText();
            orvtest::StdoutCapture console;
            EXPECT_EQ(out->run(), 1);
            EXPECT_EQ(console.take(), silent ? std::string() : message + "\n");
            const QByteArray added = logText().mid(before.size());
            EXPECT_TRUE(added.contains(message.c_str())) << added.toStdString();
            EXPECT_TRUE(added.contains("[ERROR]"));
            EXPECT_EQ(CCommandExecutorFactory::commandWord(row.first).toStdString(), row.second);
        }
    }
}

// ACTIVATE asks first unless its first parameter is "force" and carries the
// factory's task-queue flag; the task-queue executor's reboot step asks
// nobody and is always in the queued-update mode.
TEST_F(ExecutorTest, TheRebootExecutorsOfActivateAndTheTaskQueue)
{
    // The last row shows that the position counts: with "other" in front, "force" is not seen and
    // the question stays. The task-queue flag varies independently of it, as the two must not
    // influence each other.
    const struct {
        const char* label;
        std::vector<const char*> parameters;
        bool taskQueue;
        bool confirm;
    } rows[] = {
        {"no parameter", {}, false, true},
        {"force", {"force"}, false, false},
        {"FORCE in the task-queue mode", {"FORCE"}, true, false},
        {"force not first", {"other", "force"}, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, false, row.taskQueue);
        HIntentList parameters;
        for (const char* name : row.parameters)
            parameters.append(CCommandExecutorFactory::parameterRecord(QString::fromLatin1(name), QString()));
        CCommandExecutorSharedPtr out;
        ASSERT_TRUE(factory.createCommandExecutor(12, parameters, out, false));
        const auto reboot = out.dynamicCast<CRebootCommandExecutor>();
        ASSERT_TRUE(reboot);
        EXPECT_EQ(reboot->confirmReboot(), row.confirm);
        EXPECT_EQ(reboot->queuedUpdateMode(), row.taskQueue);
        EXPECT_TRUE(reboot->trackRequestStatus());
    }
    // The second half takes the reboot step from inside the queued-update executor, made directly
    // by the factory's method and with an empty return code. It must not ask, because this reboot
    // belongs to a deployment that is already under way.
    CCommandExecutorFactory factory(adapter.get(), kox.get(), true, false, false, true);
    const auto queued = factory.createVmoQueuedUpdateExecutor(5, QString()).dynamicCast<CVMOQueuedUpdateExecutor>();
    ASSERT_TRUE(queued);
    const auto inner = queued->rebootExecutor().dynamicCast<CRebootCommandExecutor>();
    ASSERT_TRUE(inner);
    EXPECT_FALSE(inner->confirmReboot());
    EXPECT_TRUE(inner->queuedUpdateMode());
}

// DEPLOY and DEPLOYREBOOT walk the task queue with the factory's task-queue
// flag and build the install executor without it (DEPLOY offline in the
// offline mode, DEPLOYREBOOT never, and only DEPLOYREBOOT may reboot); the internal queued
// update is built only with the flag and carries its return code.
TEST_F(ExecutorTest, DeployRowsBuildTheTaskQueueExecutorWithTheFlag)
{
    // The first three members are the input; queueExecutor says which class is expected, and the
    // rest what that executor must report. The return code is compared only for the task-queue
    // class.
    struct Row {
        int index;
        bool taskQueue;
        bool zephran;
        bool queueExecutor;
        bool rebootAllowed;
        bool offline;
        const char* returnCode;
    };
    // Index 4 is offline exactly when the factory is, 5 never is though the factory may be, and 25
    // is not either in its row. Reboot is allowed at 5 alone, whichever of the two classes is
    // built.
    const Row rows[] = {
        {4, true, false, true, false, false, ""},   {4, true, true, true, false, true, ""},
        {5, true, true, true, true, false, ""},     {25, true, true, true, false, false, "93"},
        {4, false, false, false, false, false, ""}, {5, false, true, false, true, false, ""},
        {4, false, true, false, false, true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.index << " queue " << row.taskQueue << " zephran " << row.zephran);
        CCommandExecutorFactory factory(adapter.get(), kox.get(), true, row.zephran, false, row.taskQueue);
        HIntentList parameters;
        // The code is given with blanks around it and expected as "93", so the trimming of the
        // flags is seen to reach the executor.
        if (row.index == 25)
            parameters.append(CCommandExecutorFactory::parameterRecord(QStringLiteral("orvreturncode"), " 93 "));
        CCommandExecutorSharedPtr out;
        ASSERT_TRUE(factory.createCommandExecutor(row.index, parameters, out, false));
        const auto queued = out.dynamicCast<CVMOQueuedUpdateExecutor>();
        // The cast result is turned into a bool and compared, so a row fails both when the queue
        // executor is absent and when it appears where the install executor is due.
        ASSERT_EQ(bool(queued), row.queueExecutor);
        if (!queued) {
            const auto install = out.dynamicCast<CInstallCommandExecutor>();
            ASSERT_TRUE(install);
            EXPECT_EQ(install->rebootAllowed(), row.rebootAllowed);
            EXPECT_EQ(install->offlineEnvironment(), row.offline);
            EXPECT_TRUE(install->serviceMode());
            continue;
        }
        EXPECT_EQ(queued->rebootAllowed(), row.rebootAllowed);
        EXPECT_EQ(queued->offlineEnvironment(), row.offline);
        EXPECT_EQ(queued->returnCodeText(), row.returnCode);
        EXPECT_TRUE(queued->serviceMode());
    }
    // Without the flag index 25 builds nothing; the pointer that was null before the call must
    // still be null after it.
    CCommandExecutorFactory without(adapter.get(), kox.get(), false, false, false, false);
    HIntentList none;
    CCommandExecutorSharedPtr untouched;
    EXPECT_FALSE(without.createCommandExecutor(25, none, untouched, false));
    EXPECT_FALSE(untouched);
}

// SET and the two imports get a set executor of their own, with the
// register and deregister steps it holds (stand-ins until the service
// control exists), the silent "backup_cfg.dat" backup and the import form
// for the imports; IMPORTCONFIGFROMKPF is silent through and through.
TEST_F(ExecutorTest, TheSettingsCompositeOfSetAndTheImports)
{
    // silentInside is about the executors held inside. The factory is not silent in these rows, so
    // the true of index 23 can only come from the row itself.
    const struct {
        int index;
        bool fromImport;
        bool silentInside;  // with a factory that is not silent
    } rows[] = {{6, false, false}, {7, true, false}, {23, true, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, false, false);
        HIntentList list = params({"FILENAME=/tmp/x.dat", "importeverything"});
        CCommandExecutorSharedPtr out;
        ASSERT_TRUE(factory.createCommandExecutor(row.index, list, out, false));
        // For SET the executor is the composite itself. For the imports this cast gives null, and
        // the branches below take the composite out of the import executor instead, so that the
        // checks after them are the same for the three rows.
        QSharedPointer<CSetCommandExecutor> set = out.dynamicCast<CSetCommandExecutor>();
        if (const auto import = out.dynamicCast<CImportConfigCommandExecutor>()) {
            set = import->setExecutor().dynamicCast<CSetCommandExecutor>();
            EXPECT_TRUE(import->importEverything());
            // This import keeps the factory's flag, whereas the one from the branch below is
            // silent although the factory is not.
            EXPECT_FALSE(import->silent());
        } else if (const auto kpf = out.dynamicCast<CImportConfigFromKPFCommandExecutor>()) {
            set = kpf->setExecutor().dynamicCast<CSetCommandExecutor>();
            EXPECT_TRUE(kpf->silent());
        }
        ASSERT_TRUE(set);
        EXPECT_EQ(set->importMode(), row.fromImport);
        EXPECT_EQ(set->silent(), row.silentInside);
        const auto registerStep = set->registerExecutor().dynamicCast<CRegisterCommandExecutor>();
        ASSERT_TRUE(registerStep);
        EXPECT_EQ(registerStep->silent(), row.silentInside);
        const auto deregisterStep = set->deregisterExecutor().dynamicCast<CDeregisterCommandExecutor>();
        ASSERT_TRUE(deregisterStep);
        EXPECT_EQ(deregisterStep->silent(), row.silentInside);
        const auto backup = set->backupExecutor().dynamicCast<CExportConfigCommandExecutor>();
        ASSERT_TRUE(backup);
        // The backup is silent for SET as well, where the composite around it is not.
        EXPECT_TRUE(backup->silent());
    }
    CCommandExecutorFactory factory(adapter.get(), kox.get(), true, false, true, false);
    // The word for the short version counts only in the first place: after "VMOUSERNAME=x" the
    // full form is built.
    for (const auto& row : std::vector<std::pair<std::vector<std::string>, bool>>{
             {{}, false}, {{"short"}, true}, {{"SHORT"}, true}, {{"VMOUSERNAME=x", "short"}, false}}) {
        HIntentList list = params(row.first);
        CCommandExecutorSharedPtr out;
        ASSERT_TRUE(factory.createCommandExecutor(15, list, out, false));
        ASSERT_TRUE(out.dynamicCast<CVersionCommandExecutor>());
        EXPECT_EQ(out.dynamicCast<CVersionCommandExecutor>()->versionOnly(), row.second);
        EXPECT_TRUE(out->serviceMode());
    }
    HIntentList none;
    CCommandExecutorSharedPtr help;
    ASSERT_TRUE(factory.createCommandExecutor(1, none, help, false));
    EXPECT_TRUE(help.dynamicCast<CHelpCommandExecutor>());
}

// The rows of the service, credential and key commands build their own
// executors with the factory's flags; REGISTER and DEREGISTER hold a start
// or stop step on the same service manager, and only the command line's
// installer switch makes DEREGISTER remove the lock files.
TEST_F(ExecutorTest, ServiceAndCredentialRowsBuildTheirExecutors)
{
    // The class to cast to must be known when the test is compiled, so each row carries a small
    // function that does the cast and tells whether it succeeded.
    const struct {
        int index;
        bool (*isBuilt)(const CCommandExecutorSharedPtr&);
    } rows[] = {
        {9, [](const CCommandExecutorSharedPtr& e) { return bool(e.dynamicCast<CRegisterCommandExecutor>()); }},
        {10, [](const CCommandExecutorSharedPtr& e) { return bool(e.dynamicCast<CDeregisterCommandExecutor>()); }},
        {13, [](const CCommandExecutorSharedPtr& e) { return bool(e.dynamicCast<CStopCommandExecutor>()); }},
        {14, [](const CCommandExecutorSharedPtr& e) { return bool(e.dynamicCast<CStartCommandExecutor>()); }},
        {19, [](const CCommandExecutorSharedPtr& e) { return bool(e.dynamicCast<CIsSelfUpdateCommandExecutor>()); }},
        {22, [](const CCommandExecutorSharedPtr& e) { return bool(e.dynamicCast<CImportKeysCommandExecutor>()); }},
        {26, [](const CCommandExecutorSharedPtr& e) { return bool(e.dynamicCast<CClearVMOCredsCommandExecutor>()); }},
        {27, [](const CCommandExecutorSharedPtr& e) { return bool(e.dynamicCast<CAddCertificateCommandExecutor>()); }},
        {28,
         [](const CCommandExecutorSharedPtr& e) { return bool(e.dynamicCast<CDeleteCertificateCommandExecutor>()); }},
    };
    for (bool taskQueue : {false, true}) {
        for (bool installer : {false, true}) {
            // The installer value is used twice: here as the silent flag, and below as the last
            // argument of createCommandExecutor. That is why silent() is compared with it.
            CCommandExecutorFactory factory(adapter.get(), kox.get(), true, false, installer, taskQueue);
            for (const auto& row : rows) {
                SCOPED_TRACE(row.index);
                HIntentList list = params({"dir=/tmp"});
                CCommandExecutorSharedPtr out;
                ASSERT_TRUE(factory.createCommandExecutor(row.index, list, out, installer));
                EXPECT_TRUE(row.isBuilt(out));
                EXPECT_TRUE(out->serviceMode());
                EXPECT_EQ(out->silent(), installer);
                if (const auto start = out.dynamicCast<CStartCommandExecutor>()) {
                    EXPECT_EQ(start->queuedUpdateMode(), taskQueue);
                }
                if (const auto registering = out.dynamicCast<CRegisterCommandExecutor>()) {
                    // REGISTER as a command neither forces the installation nor leaves out the
                    // start; the step that the compound commands use can have both set, as the
                    // next test shows.
                    EXPECT_FALSE(registering->installAlways());
                    EXPECT_FALSE(registering->skipStart());
                    const auto start = registering->startExecutor().dynamicCast<CStartCommandExecutor>();
                    ASSERT_TRUE(start);
                    // The pointers are compared, not the contents: the start step must work on the
                    // very manager that the registration uses, not on a second one of the same
                    // kind.
                    EXPECT_EQ(start->serviceManager(), registering->serviceManager());
                }
                if (const auto deregistering = out.dynamicCast<CDeregisterCommandExecutor>()) {
                    EXPECT_TRUE(deregistering->removeProvider());
                    EXPECT_EQ(deregistering->removeLockFiles(), installer);
                    EXPECT_TRUE(deregistering->stopExecutor().dynamicCast<CStopCommandExecutor>());
                }
            }
        }
    }
}

// The steps that the compound commands take from the factory: the register
// step's one flag stands for both of its own, the deregister step removes
// nothing, and each takes the silent flag it is given.
TEST_F(ExecutorTest, ServiceStepsForTheCompoundCommands)
{
    // The steps are put together by the caller in a fixed order: first a manager, then the start
    // or stop step on it, then the register or deregister step that is given both. A new start
    // step needs the manager to exist already.
    CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, false, true);
    const CZQToolsServiceManagerSharedPtr manager = factory.createServiceManager();
    ASSERT_TRUE(manager);
    // Two calls give two managers, so steps that are to share one have to be handed the same
    // pointer; calling this method again for the second step would separate them.
    EXPECT_NE(factory.createServiceManager(), manager);
    for (bool flag : {false, true}) {
        SCOPED_TRACE(flag);
        const CCommandExecutorSharedPtr start = factory.createStartExecutor(manager, flag);
        // The third argument sets both installAlways and skipStart, the fourth is the silent flag.
        // Both get the same value here, and so the four checks below follow it together.
        const auto registering =
            factory.createRegisterExecutor(manager, start, flag, flag).dynamicCast<CRegisterCommandExecutor>();
        ASSERT_TRUE(registering);
        EXPECT_EQ(registering->installAlways(), flag);
        EXPECT_EQ(registering->skipStart(), flag);
        EXPECT_EQ(registering->startExecutor(), start);
        EXPECT_EQ(registering->silent(), flag);
        EXPECT_EQ(start->silent(), flag);
        const CCommandExecutorSharedPtr stop = factory.createStopExecutor(manager, flag);
        const auto deregistering =
            factory.createDeregisterExecutor(manager, stop, flag).dynamicCast<CDeregisterCommandExecutor>();
        ASSERT_TRUE(deregistering);
        // This is the opposite of the command at index 10, which does remove the provider. A
        // compound command that deregisters for a moment must not lose it.
        EXPECT_FALSE(deregistering->removeProvider());
        EXPECT_FALSE(deregistering->removeLockFiles());
        EXPECT_EQ(deregistering->stopExecutor(), stop);
        EXPECT_EQ(stop.dynamicCast<CStopCommandExecutor>()->serviceManager(), manager);
        EXPECT_TRUE(factory.createRegisterProviderExecutor(flag).dynamicCast<CRegisterProviderCommandExecutor>());
    }
    // Without a manager no service step can be built.
    EXPECT_THROW(factory.createStopExecutor(CZQToolsServiceManagerSharedPtr(), false), std::runtime_error);
    // The start step may not stand in for the manager either: with both pointers null and the
    // first flag set, the call still throws.
    EXPECT_THROW(
        factory.createRegisterExecutor(CZQToolsServiceManagerSharedPtr(), CCommandExecutorSharedPtr(), true, false),
        std::runtime_error);
}

namespace {

// A program named like the engine's service, running in this sandbox's
// root (the engine check counts only those).
class EngineServiceStandIn
{
public:
    // The copy of /bin/sleep gets the wanted name, since a process is listed under the file it was
    // started from. It is made once and reused, as QFile::copy does not overwrite a file that
    // exists. The 30 seconds limit how long the process can last if it is not stopped, and they
    // must be longer than one row takes.
    EngineServiceStandIn()
    {
        const QString path = QStringLiteral("/opt/orv/tmp/dqm_service_x64");
        if (!QFile::exists(path))
            QFile::copy(QStringLiteral("/bin/sleep"), path);
        m_process.start(path, {QStringLiteral("30")});
        m_process.waitForStarted();
    }
    // Killing alone is not enough: the wait makes sure that the process has ended and been reaped,
    // so that the engine check of whatever runs next does not still find it.
    ~EngineServiceStandIn()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    // One object stands for one process and stops it at the end. A copy could not share that, and
    // the QProcess member cannot be copied anyway.
    EngineServiceStandIn(const EngineServiceStandIn&) = delete;
    EngineServiceStandIn& operator=(const EngineServiceStandIn&) = delete;
    // False when the start failed, which the constructor does not report. Callers check it first,
    // as a row about a running engine means nothing without the process.
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
};

// The comparison adds 0 or 1, so a journal of two GETs and one PATCH gives 1. Whatever is not a
// GET counts as a write, POST and DELETE included.
int writesIn(const Json::Value& journal)
{
    int writes = 0;
    for (const Json::Value& e : journal)
        writes += e["method"].asString() != "GET";
    return writes;
}

}  // namespace

namespace {

// Each row's command, the state it meets, whether an engine runs, and the
// refusal's code and text.
struct RefusalRow {
    const char* label;
    int index;
    bool taskQueue;
    // settings and main are JSON texts with the members to change on those two pages; "{}" changes
    // nothing. They are parsed anew for their row.
    const char* settings;
    const char* main;
    bool engine;
    int code;
    // The exact console text, line feed included. It is compared as a whole, so a single extra
    // line printed by the command fails the row.
    const char* printed;
};

// The code belongs to the command, not to the state: "Installing" makes IMPORTCONFIG return 1 and
// REGISTER 14. The rows for index 25 set taskQueue, because without it the factory builds nothing
// there. CONFIGURE is refused since the factory below is not in the offline mode, and IMPORTKEYS
// since its parameter list is empty.
const RefusalRow kRefusalRows[] = {
    {"STAGE", 3, false, R"({"RequestStatus": "Idle"})", "{}", false, 14,
     "Current deploy status is Idle. Staging not allowed\n"},
    {"STAGE, engine running", 3, false, R"({"RequestStatus": "Pending"})", "{}", true, 49,
     "An instance of DQM is already running. Staging not allowed\n"},
    {"DEPLOY", 4, false, R"({"RequestStatus": "Idle"})", "{}", false, 14,
     "Current deploy status is Idle. Deployment not allowed\n"},
    {"DEPLOY, engine running", 4, false, R"({"RequestStatus": "Pending"})", "{}", true, 49,
     "An instance of DQM is already running. Deployment not allowed\n"},
    {"IMPORTCONFIG", 7, false, R"({"RequestStatus": "Installing"})", R"({"IsSelfUpdate": false})", false, 1,
     "Current deploy status is Installing. ImportConfig command is not allowed\n"},
    {"REGISTER", 9, false, R"({"RequestStatus": "Installing"})", R"({"IsSelfUpdate": false})", false, 14,
     "Current deploy status is Installing. Register command is not allowed\n"},
    {"CLEARSTAGING", 11, false, R"({"RequestStatus": "Installing"})", "{}", false, 1,
     "Current deploy status is Installing. Staging directory cannot be cleared in this state\n"},
    {"ACTIVATE", 12, false, R"({"RequestStatus": "Idle"})", "{}", false, 1,
     "Current deploy status is Idle. Activation cannot be performed.\n"},
    {"STOP", 13, false, R"({"RequestStatus": "Installing"})", R"({"IsSelfUpdate": false})", false, 14,
     "Current deploy status is Installing. stop command is not allowed\n"},
    {"START", 14, false, R"({"RequestStatus": "Installing"})", R"({"IsSelfUpdate": false})", false, 1,
     "Current deploy status is Installing. start command is not allowed\n"},
    {"VERIFY", 17, false, R"({"RequestStatus": "InstalledPendingReboot"})", R"({"Verify": "noVerify"})", false, 14,
     "Verify command is not allowed as verification is already performed\n"},
    {"CONFIGURE", 20, false, "{}", "{}", false, 1,
     "Configure Command, Mode is recognised as Online. Will not continue\n"},
    {"IMPORTKEYS", 22, false, "{}", "{}", false, 1,
     "The Import of public keys has failed. The command was not structured correctly.\n"},
    {"the task queue's walk", 25, true, R"({"RequestStatus": "Pending"})", R"({"OperationRequestor": "ZQTeramis"})",
     false, 14,
     "Operation Requestor is ZQTeramis and Request state is Pending, not starting deployment until staged or "
     "installing or scheduled state is reached\n"},
    {"the task queue's walk, engine running", 25, true, R"({"RequestStatus": "Staged"})", "{}", true, 49,
     "An instance of DQM is already running. Deployment not allowed\n"},
};

// Shares one walk over the table between two tests, so that the rows with a running engine can be
// scheduled apart from the others.
class AdmissionTest : public ExecutorTest
{
protected:
    void checkRefusals(bool engine);
};

}  // namespace

// Every row's executor, run as the driver runs it, stops at a refused
// admission: it prints only why, writes nothing (but the 49 that a
// deployment refused for a running engine publishes) and returns the
// refusal's code.
void AdmissionTest::checkRefusals(bool engine)
{
    for (const RefusalRow& row : kRefusalRows) {
        if (row.engine != engine)
            continue;
        SCOPED_TRACE(row.label);
        setSettings(orvtest::parseJson(row.settings));
        setMain(orvtest::parseJson(row.main));
        // The pages were changed directly on the simulator, so the cache must be filled again;
        // otherwise the admission would judge the state of the row before.
        kox->reloadNamespaces(true, true, true, true);
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, false, row.taskQueue);
        HIntentList list;
        CCommandExecutorSharedPtr out;
        ASSERT_TRUE(factory.createCommandExecutor(row.index, list, out, false));
        // Declared inside the loop, so the process is stopped at the end of its row, also when an
        // ASSERT leaves the function early. It stays null for rows without an engine.
        std::unique_ptr<EngineServiceStandIn> standIn;
        if (row.engine) {
            standIn = std::make_unique<EngineServiceStandIn>();
            ASSERT_TRUE(standIn->running());
        }
        // Called after the pages are set and the executor is built, right before the run, so that
        // the writes counted below are those of the run.
        sim->redfishJournal(true);
        orvtest::StdoutCapture console;
        const int code = out->run();
        // The captured text is taken before anything else is checked, so that the messages of
        // failing checks are not swallowed by the capture.
        EXPECT_EQ(console.take(), row.printed);
        EXPECT_EQ(code, row.code);
        const Json::Value journal = sim->redfishJournal();
        if (!row.engine) {
            EXPECT_EQ(writesIn(journal), 0) << journal.toStyledString();
            continue;
        }
        // The refusal beside a running engine does write once: the message list on the settings
        // page. A second write would mean that the command had gone on.
        EXPECT_EQ(writesIn(journal), 1) << journal.toStyledString();
        const std::vector<std::string> ids = messageIds(agentPage("settings")["AdditionalMessageIDs"]);
        // The list is written at its full number of slots, with the message in the first. The size
        // is asserted before ids[0] is read, since an empty vector has no such element.
        ASSERT_EQ(ids.size(), size_t(CCommandExecutor::kAdditionalMessageSlots));
        EXPECT_EQ(ids[0], "ORV.2.5.5.DqmRunningInstanceFound");
    }
}

TEST_F(AdmissionTest, ARefusedAdmissionNeverReachesTheCommand)
{
    // These rows must not meet an engine process: with one running, a row such as STAGE could be
    // refused with 49 in place of 14.
    checkRefusals(false);
}

// The engine's stand-in is a process that every test of the machine sees:
// these rows run while no other test does.
TEST_F(AdmissionTest, ARefusalBesideARunningEngineSaysSo)
{
    checkRefusals(true);
}

// No row's executor is left with the base's admission, which throws: SET
// and the stand-ins are admitted in every state.
TEST_F(ExecutorTest, EveryRowStatesItsAdmission)
{
    CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, true, false);
    // The bounds are the first and last command index, so a new row between them is covered
    // without a change here. Gaps in the numbering throw, and index 25 gives false as this factory
    // has no task queue; both are passed over.
    for (int index = CommandIndex::kHelp; index <= CommandIndex::kClearCertificate; ++index) {
        SCOPED_TRACE(index);
        HIntentList list;
        CCommandExecutorSharedPtr out;
        try {
            if (!factory.createCommandExecutor(index, list, out, false) || !out)
                continue;
        } catch (const std::runtime_error&) {
            continue;  // an index without a row
        }
        // Empty means that nothing was thrown. Other errors are let through as well, because the
        // state of the pages may make an admission fail; only the base's own text shows that a
        // class does not override it.
        std::string thrown;
        {
            // Checked after the capture, which would take the failure's text too.
            orvtest::StdoutCapture console;
            // The answer itself is ignored: whether the command is allowed depends on the state
            // and is not the subject here.
            try {
                out->isCommandAllowed();
            } catch (const std::runtime_error& e) {
                thrown = e.what();
            }
        }
        EXPECT_NE(thrown, "isCommandAllowed() is not implemented");
    }
    // SET is then checked on its own: admitted without any state being prepared, and with no
    // parameters its run has nothing to set and returns 0.
    CCommandExecutorSharedPtr set;
    HIntentList none;
    ASSERT_TRUE(factory.createCommandExecutor(CommandIndex::kSet, none, set, false));
    EXPECT_TRUE(set->isCommandAllowed());
    EXPECT_EQ(set->run(), 0);
}
