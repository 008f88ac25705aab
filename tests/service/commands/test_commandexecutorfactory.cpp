// The executor factory: the flags read from the parameters, the "Verify"
// member written on the simulator's main page, the clearing executors, the
// rows without an executor class yet, and the indexes without a row.
#include "commands/clearstagingdirectorycommandexecutor.h"
#include "commands/commandexecutorfactory.h"
#include "commands/unavailablecommandexecutor.h"
#include "executortest.h"
#include "qtprint.h"
#include "staging/stagecommandexecutor.h"
#include "stdoutcapture.h"

#include <gtest/gtest.h>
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
    HIntentList list;
    for (const std::string& w : words) {
        const HSharedPtr p(new CHIntent(QStringLiteral("parameter")));
        // The name ends at the first "=", and a word without one becomes the whole name with a
        // null value, because substr(0, npos) takes everything. Blanks stay in the value:
        // "orvreturncode= 42 " gives the value " 42 ", so the trimmed "42" expected below is the
        // work of readFlags.
        const size_t eq = w.find('=');
        p->setString("parameter_name", QString::fromStdString(w.substr(0, eq)));
        p->setString("parameter_value", eq == std::string::npos ? QString() : QString::fromStdString(w.substr(eq + 1)));
        // -1 is also the index the parser tests expect for parameters outside SET.
        p->setInt("parameter_index", -1);
        list.append(p);
    }
    return list;
}

// Starts from the default Flags, so a case names only the members it changes. The argument is a
// plain function pointer, which a lambda converts to only while it captures nothing.
Flags flagsWith(void (*change)(Flags&))
{
    Flags f;
    change(f);
    return f;
}

}  // namespace

// Whether a word counts can depend on its place. For 5, 12, 15 and 16 a word in second place is
// ignored, so {"x", "orvreturncode=42"} under 16 falls back to "1"; for 4, 7, 17 and 20 it still
// counts. Without a return code 16 gives "1", while 25 keeps the default text. The word force
// clears askConfirmation under 12 but sets force under 17.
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
        // readFlags is static and sees only the index and the records, so the table needs no
        // adapter and no fixture. The message adds the last word and the return code because
        // comparing two Flags yields just true or false.
        const Flags got = CCommandExecutorFactory::readFlags(c.index, params(c.words));
        EXPECT_TRUE(got == c.expected) << c.index << " " << (c.words.empty() ? "" : c.words.back()) << " return code '"
                                       << got.returnCodeText.toStdString() << "'";
    }
}

// Creating an executor already writes "Verify", before anything is executed. Index 4 finds
// noautoverify behind another parameter, and offlinehighsecurity keeps it from writing. Index 5
// goes by the first parameter: with {"vmousername=u", "noautoverify"} it writes neither value, and
// 21 does the same with {"x"}. The noVerify rows are those without a write; the failed write in
// the next test leaves the same value.
TEST_F(ExecutorTest, VerifyFieldOfTheDeploys)
{
    const struct {
        int index;
        std::vector<std::string> words;
        bool useTaskQueue;
        const char* verify;  // on the simulator's page afterwards
        // The logged word can differ in case from the stored one: 5 and 21 log "autoverify" but
        // store "autoVerify". The search is case-sensitive, so both spellings are pinned.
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
        // The page is loaded again for each case, since a value written by the case before could
        // otherwise pass for this one's.
        sim->setAgentPage("redfish", "", dataFile("ORV.json"));
        useTree(true);
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, true, c.useTaskQueue);
        HIntentList list = params(c.words);
        CCommandExecutorSharedPtr out;
        // The log grows over the whole test, so only the bytes added after this point are
        // searched.
        const QByteArray before = logText();
        EXPECT_TRUE(factory.createCommandExecutor(c.index, list, out, false));
        EXPECT_EQ(agentPage("")["Verify"].asString(), c.verify);
        const QByteArray added = logText().mid(before.size());
        if (*c.logged) {
            EXPECT_TRUE(added.contains(c.logged)) << added.toStdString();
        } else {
            EXPECT_FALSE(added.contains("successfully set verify field")) << added.toStdString();
        }
    }
}

TEST_F(ExecutorTest, AFailedVerifyWriteStillBuilds)
{
    // The field is written with a PATCH of the main page. Its failure must not cost the caller the
    // command: the factory still returns true and hands out an executor, and only the success line
    // is absent.
    failRequests("PATCH", kMain, serverError(), 3);
    CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, true, false);
    HIntentList list;
    CCommandExecutorSharedPtr out;
    EXPECT_TRUE(factory.createCommandExecutor(4, list, out, false));
    EXPECT_TRUE(out);
    EXPECT_EQ(agentPage("")["Verify"].asString(), "noVerify");
    EXPECT_FALSE(logText().contains("successfully set verify field"));
}

TEST_F(ExecutorTest, IndexesWithoutARowThrowAndKeepTheExecutor)
{
    CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, false, true);
    // 24 is the gap between the rows 23 and 25, and 0 and 29 lie just outside the rows 1 to 28.
    // The far values show that an index is checked before it is used to look anything up.
    for (int index : {0, 24, -1, -1000, 29, 1000}) {
        SCOPED_TRACE(index);
        // The out parameter starts with a real executor, so a throw that had already cleared or
        // replaced it would show in the comparison below.
        const CCommandExecutorSharedPtr held(new ProbeExecutor(false, false, kox.get()));
        CCommandExecutorSharedPtr out = held;
        HIntentList list;
        try {
            factory.createCommandExecutor(index, list, out, false);
            // Reached only when nothing was thrown. It records a failure without leaving the test,
            // so the remaining indexes still run.
            ADD_FAILURE() << "no throw";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to initialize command execution object; unsupported command");
        }
        EXPECT_EQ(out, held);
    }
    // The refusal comes before any traffic: none of the six calls may have sent a request.
    EXPECT_TRUE(sent().empty()) << describe(sent());
}

TEST_F(ExecutorTest, QueuedUpdateNeedsTheTaskQueue)
{
    const CCommandExecutorSharedPtr held(new ProbeExecutor(false, false, kox.get()));
    CCommandExecutorSharedPtr out = held;
    HIntentList list = params({"orvreturncode=0"});
    const QByteArray before = logText();
    // Without the task queue, index 25 is a known row that refuses by returning false, unlike an
    // unknown index, which throws. The caller's executor and the log stay as they were.
    CCommandExecutorFactory without(adapter.get(), kox.get(), false, false, false, false);
    EXPECT_FALSE(without.createCommandExecutor(25, list, out, false));
    EXPECT_EQ(out, held);
    EXPECT_EQ(logText(), before);

    // The same list and out parameter go to a second factory, so the task-queue flag is the only
    // difference behind the other result.
    CCommandExecutorFactory with(adapter.get(), kox.get(), false, false, false, true);
    EXPECT_TRUE(with.createCommandExecutor(25, list, out, false));
    EXPECT_NE(out, held);
}

// CLEARSTAGING builds the clearing executor with both flags clear whatever
// the task-queue flag; the clearing step of the compound commands may clear
// a staged request and takes the factory's task-queue flag.
TEST_F(ExecutorTest, ClearingTheStagingDirectoryAsACommandAndAsAnInnerStep)
{
    for (const bool taskQueue : {false, true}) {
        SCOPED_TRACE(taskQueue ? "task queue" : "no task queue");
        // The third argument comes back as serviceMode(), the fifth as silent() and the sixth as
        // the inner step's taskQueueMode().
        CCommandExecutorFactory factory(adapter.get(), kox.get(), true, false, true, taskQueue);
        HIntentList list;
        CCommandExecutorSharedPtr out;
        ASSERT_TRUE(factory.createCommandExecutor(11, list, out, false));
        // The cast gives a null pointer for any other class, so the check after it has to be
        // fatal: the next lines dereference the result.
        const auto command = out.dynamicCast<CClearStagingDirectoryCommandExecutor>();
        ASSERT_TRUE(command);
        EXPECT_FALSE(command->allowWhenStaged());
        EXPECT_FALSE(command->taskQueueMode());
        EXPECT_TRUE(command->serviceMode());
        EXPECT_TRUE(command->silent());
        EXPECT_EQ(CCommandExecutorFactory::commandWord(11), "CLEARSTAGING");
        const auto step = factory.createClearStagingExecutor().dynamicCast<CClearStagingDirectoryCommandExecutor>();
        ASSERT_TRUE(step);
        EXPECT_TRUE(step->allowWhenStaged());
        EXPECT_EQ(step->taskQueueMode(), taskQueue);
    }
}

// Row 3 builds the stage command with the factory's flags; in the
// task-queue mode it only clears the staging directory and fails.
TEST_F(ExecutorTest, RowThreeBuildsTheStageCommand)
{
    for (const bool taskQueue : {false, true}) {
        SCOPED_TRACE(taskQueue ? "task queue" : "engine path");
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, false, taskQueue);
        HIntentList list;
        CCommandExecutorSharedPtr out;
        ASSERT_TRUE(factory.createCommandExecutor(3, list, out, false));
        ASSERT_TRUE(out.dynamicCast<CStageCommandExecutor>());
        EXPECT_EQ(CCommandExecutorFactory::commandWord(3), "STAGE");
        // Only the task-queue executor is run, because it ends after the clearing step and does
        // not go on to stage anything.
        if (!taskQueue)
            continue;
        orvtest::StdoutCapture console;
        EXPECT_EQ(out->execute(), 1);
        // The first line comes from the clearing step, and a missing staging directory does not
        // end the run there. The second line gives the reason for the result 1.
        EXPECT_EQ(console.take(), "Clear staging: Staging directory /tmp/stagingdirectory does not exist\n"
                                  "Vmo queued updates mode is enabled, staging operation is not required\n");
    }
}

// Every row whose executor class is still missing: flags and the "Verify"
// field first, then a stand-in that names the command and fails with 1.
TEST_F(ExecutorTest, RowsNotYetBuiltSayWhichCommand)
{
    // Rows 3 and 11 are absent because they build executors of their own, which the tests above
    // cover.
    const std::vector<std::pair<int, const char*>> rows = {
        {1, "HELP"},
        {2, "STATUS"},
        {4, "DEPLOY"},
        {5, "DEPLOYREBOOT"},
        {6, "SET"},
        {7, "IMPORTCONFIG"},
        {9, "REGISTER"},
        {10, "DEREGISTER"},
        {12, "ACTIVATE"},
        {13, "STOP"},
        {14, "START"},
        {15, "VERSION"},
        {16, "DEPLOYFINISH"},
        {17, "VERIFY"},
        {18, "RECOVER"},
        {19, "ISSELFUPDATE"},
        {20, "CONFIGURE"},
        {21, "SCHEDULE"},
        {22, "IMPORTKEYS"},
        {23, "IMPORTCONFIGFROMKPF"},
        {25, "VMOQUEUEDUPDATE"},
        {26, "CLEARVMOCREDS"},
        {27, "ADDCERTIFICATE"},
        {28, "CLEARCERTIFICATE"},
    };
    for (bool silent : {false, true}) {
        // The task-queue flag must be true here: without it row 25 returns false, and the fatal
        // check below would end the test.
        CCommandExecutorFactory factory(adapter.get(), kox.get(), false, false, silent, true);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.second);
            HIntentList list;
            CCommandExecutorSharedPtr out;
            ASSERT_TRUE(factory.createCommandExecutor(row.first, list, out, false));
            ASSERT_TRUE(out.dynamicCast<CUnavailableCommandExecutor>());
            EXPECT_EQ(out->silent(), silent);
            const std::string message = std::string(row.second) + " is not available in this build of ORV.";
            // Taken after the creation, so the "[ERROR]" found below has to come from execute()
            // and not from the lines logged while the executor was built.
            const QByteArray before = logText();
            orvtest::StdoutCapture console;
            EXPECT_EQ(out->execute(), 1);
            // The silent flag mutes the console only; the message must reach the log in both
            // rounds.
            EXPECT_EQ(console.take(), silent ? std::string() : message + "\n");
            const QByteArray added = logText().mid(before.size());
            EXPECT_TRUE(added.contains(message.c_str())) << added.toStdString();
            EXPECT_TRUE(added.contains("[ERROR]"));
            EXPECT_EQ(CCommandExecutorFactory::commandWord(row.first).toStdString(), row.second);
        }
    }
    CCommandExecutorFactory factory(adapter.get(), kox.get(), true, false, false, false);
    // These two methods build their step directly. The queued update comes back even though this
    // factory has no task queue, where createCommandExecutor(25) would refuse.
    EXPECT_TRUE(factory.createInstallExecutor().dynamicCast<CUnavailableCommandExecutor>());
    EXPECT_TRUE(factory.createVmoQueuedUpdateExecutor().dynamicCast<CUnavailableCommandExecutor>());
}
