// STATUS in the task-queue mode, run as the shipped program against the
// simulator: the settings block, then the queue's ApplyUpdate tasks with
// their repository entries; a queue or repository that cannot be read is no
// empty one; and the two expanded reads the command adds.
#include "statusprogramtest.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using orvtest::parseJson;
using orvtest::runOrv;
using orvtest::StatusProgramTest;

// Scripted under the bare path, although the program's own read of it carries a trailing slash and
// "?$expand=.", as the expected requests further down show.
const char* const kRepository = "/redfish/v1/UpdateService/ComponentRepository";

// The fixture arranges both halves of what the command joins: finishedQueue() sets the update mode
// and the tasks, repository() or script() the answer to the component read. The static builders
// make the JSON for both. A test arranges first and then starts the program, which reads
// everything from the simulator.
class QueueStatusTest : public StatusProgramTest
{
protected:
    // Mode 86, a finished queue of these tasks.
    void finishedQueue(const Json::Value& tasks)
    {
        setUpdateMode(86);
        Json::Value queue(Json::arrayValue);
        // Ids follow the order of the list from "1", and an Id already in a task is overwritten.
        // The loop variable is a copy, so the caller's tasks stay as they were.
        int id = 1;
        for (Json::Value task : tasks) {
            task["Id"] = std::to_string(id++);
            // A task that brings its own State keeps it; "Complete" is only the default.
            if (!task.isMember("State"))
                task["State"] = "Complete";
            queue.append(task);
        }
        sim->setTaskQueue(queue);
    }
    // The expanded repository answers this body to every read.
    void repository(const Json::Value& members, const Json::Value& count = Json::Value())
    {
        Json::Value body;
        // A null count means the true number of members. Passing one explicitly makes the count
        // disagree with the list in value or in type, as the text "1" does below.
        body["Members@odata.count"] = count.isNull() ? Json::Value(members.size()) : count;
        body["Members"] = members;
        Json::Value answer;
        answer["status"] = 200;
        answer["repeat"] = true;
        // The simulator is given the body as serialized text, not as a nested JSON value.
        answer["body"] = Json::FastWriter().write(body);
        Json::Value answers(Json::arrayValue);
        answers.append(answer);
        script(answers);
    }
    // The repository's answers replaced: none lets the controller answer.
    void script(const Json::Value& answers)
    {
        Json::Value c;
        c["cmd"] = "redfish_script";
        c["method"] = "GET";
        c["uri"] = kRepository;
        c["answers"] = answers;
        // The cases of a table share one simulator, so an earlier case's answers have to be
        // dropped before the next run.
        c["replace"] = true;
        // A failed ASSERT returns from this helper only; the test that called it runs on, already
        // marked as failed.
        ASSERT_TRUE(sim->command(c)["ok"].asBool());
    }
    // updatableBy is taken as a JSON value because the tests use both forms, an array such as
    // ["Bmc", "Uefi"] and the plain text "RuntimeAgent".
    static Json::Value task(const char* command, const char* file, const char* name, const Json::Value& updatableBy)
    {
        Json::Value t;
        if (command)
            t["Command"] = command;
        t["Filename"] = file;
        t["Name"] = name;
        t["UpdatableBy"] = updatableBy;
        return t;
    }
    static Json::Value component(const char* file, const char* version, const char* activates)
    {
        Json::Value c;
        c["Filename"] = file;
        c["Version"] = version;
        c["Criticality"] = "Recommended";
        // With a null activates the member is absent, which is not the same as an empty text.
        if (activates)
            c["Activates"] = activates;
        return c;
    }
    static Json::Value list(std::initializer_list<Json::Value> items)
    {
        // Starting from an array value makes an empty list serialize as [] and not as null.
        Json::Value l(Json::arrayValue);
        for (const Json::Value& i : items)
            l.append(i);
        return l;
    }
};

TEST_F(QueueStatusTest, TheQueueAndItsRepositoryAtTheTerminal)
{
    const struct {
        const char* label;
        // Called in the loop just before the case's run, not when the table is built; otherwise
        // the last case's queue and repository would serve all of them.
        std::function<void()> arrange;
        const char* golden;  // null: see printed
        const char* printed;  // a text standard output holds
        const char* err;
        int status;
    } cases[] = {
        {"two tasks and their components",
         [&] {
             // Three tasks, of which the label counts two: "Wait" is no update, while
             // "applyupdate" differs from the command only in case. The repository likewise holds
             // two entries whose file names differ only in case, and one task name carries
             // terminal control characters.
             finishedQueue(
                 list({task("ApplyUpdate", "bmc.fwpkg", "Controller firmware", parseJson(R"(["Bmc", "Uefi"])")),
                       task("Wait", "", "Wait a minute", Json::Value(Json::arrayValue)),
                       task("applyupdate", "nic.zip", "NIC driver \x1b]0;owned\x07", "RuntimeAgent")}));
             repository(list({component("nic.zip", "7.1", "Immediately"), component("BMC.fwpkg", "9.9", nullptr),
                              component("bmc.fwpkg", "2.10", "AfterReboot")}));
         },
         "queue_two_tasks.txt", nullptr, "", 0},
        {"a queue that holds nothing: the empty block",
         [&] {
             // The queue does hold a task, but not an ApplyUpdate one, so the count printed is
             // still 0 and the run succeeds.
             finishedQueue(list({task("ResetServer", "", "Reset", Json::Value(Json::arrayValue))}));
             repository(Json::Value(Json::arrayValue));
         },
         nullptr,
         "ComponentCountInVmoTaskQueue............: 0                                       \n"
         "ORVUpdateableComponents.................: 0                                       \n"
         "UEFIUpdateableComponents................: 0                                       \n"
         "VmoUpdateableComponents.................: 0                                       \n"
         "RebootRequiredAfterDeploy...............: no                                      \n",
         "", 0},
        {"a repository that cannot be read",
         [&] {
             finishedQueue(list({task("ApplyUpdate", "nic.zip", "NIC", "RuntimeAgent")}));
             Json::Value refused;
             refused["status"] = 500;
             // Without the repeat, a second attempt at the read could get a good answer and the
             // case would no longer test a failure.
             refused["repeat"] = true;
             script(list({refused}));
         },
         nullptr,
         "Task Status.............................: To get the Vmo Queued Update Deploy status, refer the Inventory "
         "Report\n",
         "Unable to read the Vmo component repository\n", 1},
        {"a count that is text",
         [&] {
             finishedQueue(list({task("ApplyUpdate", "nic.zip", "NIC", "RuntimeAgent")}));
             // The text "1" matches the one member in value, so its type alone makes the
             // repository unreadable.
             repository(list({component("nic.zip", "7.1", "Immediately")}), "1");
         },
         nullptr, "EnableVmoQueuedUpdates", "Unable to read the Vmo component repository\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        sim->command(std::string(R"({"cmd": "clear_request_faults"})"));
        c.arrange();
        const orvtest::ProgramRun run = runOrv({"-status"});
        EXPECT_EQ(run.status, c.status) << run.out.toStdString() << run.err.toStdString();
        if (c.golden)
            EXPECT_EQ(run.out.toStdString(), golden(c.golden));
        else
            EXPECT_TRUE(run.out.contains(QString::fromUtf8(c.printed))) << run.out.toStdString();
        // An empty err demands that standard error be wholly empty; otherwise it need only contain
        // the text.
        if (*c.err)
            EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.err))) << run.err.toStdString();
        else
            EXPECT_EQ(run.err.toStdString(), "");
        if (c.status != 0) {
            EXPECT_FALSE(run.out.contains(QStringLiteral("INVENTORY REPORT"))) << run.out.toStdString();
        }
    }
}

// A queue whose read fails after the driver's reads: standard error, exit
// 1, no inventory block; when it works, the command adds exactly one
// expanded read of the queue and one of the repository to the report's.
TEST_F(QueueStatusTest, TheCommandAddsTwoExpandedReads)
{
    finishedQueue(list({task("ApplyUpdate", "nic.zip", "NIC", "RuntimeAgent")}));
    repository(list({component("nic.zip", "7.1", "Immediately")}));
    sim->redfishJournal(true);
    const orvtest::ProgramRun run = runOrv({"-status"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    std::vector<std::string> got;
    // Counts the queue reads of a good run, so that the second run can let all but the last
    // through: with 3 reads, 2 pass and the third fails.
    int queueReads = 0;
    for (const Json::Value& e : sent()) {
        got.push_back(e["method"].asString() + " " + e["uri"].asString());
        queueReads += normalized(e["uri"].asString()) == "/redfish/v1/updateservice/updatetaskqueue";
    }
    // Stepping back three from the end of a shorter vector would be undefined, hence the ASSERT.
    ASSERT_GE(got.size(), 3U);
    const std::vector<std::string> tail(got.end() - 3, got.end());
    // The certificate read belongs to the report; finding it directly before the two expanded
    // reads shows that the command added nothing else after it.
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "GET /redfish/v1/Managers/1/SecurityService/CertificateAuthentication/",
                        "GET /redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.",
                        "GET /redfish/v1/UpdateService/ComponentRepository/?$expand=.",
                    }))
        << describe(sent());

    // Every attempt of the command's own read of the queue fails.
    failRequests("GET", kQueue, serverError(), 3, queueReads - 1);
    const orvtest::ProgramRun failed = runOrv({"-status"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err.toStdString(), "Unable to read the Vmo task queue\n");
    // The settings block is already out when the queue read fails, so standard output is not empty
    // despite exit 1.
    EXPECT_TRUE(failed.out.contains(QStringLiteral("EnableVmoQueuedUpdates"))) << failed.out.toStdString();
    EXPECT_FALSE(failed.out.contains(QStringLiteral("INVENTORY REPORT"))) << failed.out.toStdString();
    EXPECT_TRUE(orvtest::everyLog().contains("Unable to read the Vmo task queue"));
}

// "serversettings" skips the update-mode decision: in the task-queue mode
// it is the Status command's task view.
TEST_F(QueueStatusTest, ServerSettingsInTheQueueModeIsTheStatusCommand)
{
    // Queue and repository are both readable here, so the expected failure can come only from
    // InstallState.
    finishedQueue(list({task("ApplyUpdate", "nic.zip", "NIC", "RuntimeAgent")}));
    repository(list({component("nic.zip", "7.1", "Immediately")}));
    const orvtest::ProgramRun run = runOrv({"-status", "serversettings"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.toStdString(), "");
    EXPECT_EQ(run.err.toStdString(), "Unable to read InstallState from zqserversettings namespace\n");
}

}  // namespace
