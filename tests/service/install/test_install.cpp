// deployComponent through the real CInstall: software depots, firmware
// components and .vmexe packages against the fake esxcli and the stand-in
// packages, the retry, the installation log, the audit event, and what a
// crafted name, archive or parameter can do (nothing outside the staging
// directory). After every row the download, its folder and /opt/Tessivo are
// gone.
#include "installtest.h"

#include <csignal>
#include <functional>
#include <thread>

namespace {

using orvtest::ComponentArchive;
using orvtest::Deployed;
using orvtest::esxcliFixture;
using orvtest::FakeCall;
using orvtest::InstallTest;

const QString kBanner = "\n=============== Orvane Installation Log ===============\n";

// Builds the installation log of a software depot. The code in it is not the return value of
// deployComponent: a depot that needs a reboot logs 1 while the call returns 0, and an untrusted
// one logs -1 while the call returns 93.
QString softwareLog(const QString& bundle, int code)
{
    return kBanner + "\nComponent name : " + bundle + "\nReturn Code : " + QString::number(code) + "\n" +
           QString(66, '=') + "\n";
}

// A fake call that only prints and exits. With several of these in a list, the n-th answers the
// n-th call and the last one repeats.
FakeCall printing(const QByteArray& out, int rc = 0)
{
    FakeCall c;
    c.out = out;
    c.rc = rc;
    return c;
}

// The script runs before the output is printed, so it can hold the call open or change files under
// it. A script that leaves with its own exit never gets to that printing and has to write the
// output itself, as the 50 MiB row does.
FakeCall running(const QByteArray& script, const QByteArray& out = {}, int rc = 0)
{
    FakeCall c = printing(out, rc);
    c.script = script;
    return c;
}

// For a package that ends with a status. The component log is what the package leaves as its own
// log; deployComponent returns it behind the banner, so "flashed\n" comes back as the banner
// followed by "flashed\n".
FakeCall exiting(int rc, const QByteArray& componentLog = {})
{
    FakeCall c;
    c.rc = rc;
    c.componentLog = componentLog;
    return c;
}

// Ends the fake by a signal, not by an exit status. The rows need the difference: exit status 1 of
// a firmware script means success with a reboot, signal 1 means failure.
FakeCall dying(int signal)
{
    FakeCall c;
    c.signal = signal;
    return c;
}

// The version answer decides three things in the rows below: "software vib install" replaces
// "software component apply", --no-sig-check of a firmware component goes to its script and not to
// the package tool, and .vmexe is picked where ESXi 7 takes .vmexe64. It must be set after the
// loop has cleared the answers, so it is called from arrange.
void onEsxi67()
{
    orvtest::setFakeAnswer("vmware", "VMware ESXi 6.7.0 build-1\n");
}

// Long records are wrapped in the log: compare without white space.
bool logHas(const QByteArray& log, const QString& text)
{
    // Both sides lose their blanks and line ends, so a record broken in the middle of a sentence
    // still matches. The price is that texts differing only in white space count as equal.
    QByteArray plain = log, wanted = text.toUtf8();
    for (QByteArray* b : {&plain, &wanted})
        b->replace(' ', "").replace('\n', "");
    return plain.contains(wanted);
}

// The path follows from the names: the download nic.zip is unpacked into a folder of its name
// without ".zip", and the depot inside keeps its own name. The firmware path below is formed the
// same way from pkg1.zip.
const QString kDepotPath = "/tmp/stagingdirectory/nic/nicdepot.zip";
const QString kFirmwarePath = "/tmp/stagingdirectory/pkg1/pkg1_VMw.zip";

// The download is an archive around the depot. The outer name comes from the row, the inner one is
// the bundle name that turns up in the commands, the logs and the audit event.
QByteArray depotDownload()
{
    return ComponentArchive().addDepot("nicdepot.zip").bytes();
}

// The bundle's name matters beyond the log: the component's folder below /opt/Tessivo and its name
// in the host's list are derived from it.
QByteArray firmwareDownload(const QString& bundle = "pkg1_VMw.zip")
{
    return ComponentArchive().addFirmware(bundle).bytes();
}

// Answers are keyed by sub-command and by the file name behind -d, so the zip must be the bundle
// inside the download. One answer serves both attempts, because the last one repeats.
void applyAnswers(const QList<FakeCall>& answers, const QString& zip = "nicdepot.zip")
{
    orvtest::setEsxcliAnswers("software-component-apply", zip, answers);
}

// The downloads of names with "/" stay where they are, unpacked nowhere.
void keptInTmp(const Deployed&)
{
    // Seen from the staging directory, "../x.zip" is /tmp/x.zip. The name is refused before
    // anything is unpacked or removed, so the download is still there, and the test has to delete
    // it itself.
    EXPECT_TRUE(QFile::exists("/tmp/x.zip"));
    EXPECT_FALSE(QFileInfo::exists("/tmp/x"));
    QFile::remove("/tmp/x.zip");
}

void keptInASubfolder(const Deployed&)
{
    EXPECT_TRUE(QFile::exists("/tmp/stagingdirectory/a/b.zip"));
    EXPECT_FALSE(QFileInfo::exists("/tmp/stagingdirectory/a/b"));
    // The loop expects an empty staging directory right after this check, so the subfolder made
    // for the download has to go here.
    QDir("/tmp/stagingdirectory/a").removeRecursively();
}

// One deployComponent call with what it must give and leave. The loop checks what holds for all
// rows; a row adds only what is special to it.
struct Row {
    const char* what;
    QString file;
    QByteArray download;
    QStringList parameters;
    // Runs after the previous row's answers were cleared and before the download is written. It
    // may be null, and the fakes then answer with their defaults.
    std::function<void()> arrange;
    // The result and the text are two answers. For a software depot the result is 0 once the
    // tool's output was classified, even with UpdateFailed or UpdateDependencyFailure; only the
    // untrusted signer gives 93. Firmware scripts and .vmexe packages pass their own status
    // through, such as 1, 2, 3 or 6. Where nothing could be run or read, it is 93.
    int result;
    QString text;  // resultText afterwards
    // In these rows a second attempt follows a dependency failure or a software output that was
    // not understood. An untrusted signer, an end by a signal or a program that could not be
    // started stops after the first.
    int attempts;  // 0: nothing was installed
    QString event;  // the audit event, "" for none
    QString logged;  // a line of the program log, "" for none
    // Called before the loop looks at the directories, so it can still inspect what a row planted,
    // and must remove it if the loop expects it gone.
    std::function<void(const Deployed&)> check;
    bool keepsDownload = false;  // a name that names no download of the folder
};

}  // namespace

// All rows run in one fixture, with SetUp called once. What a row leaves behind would reach the
// next one, which is why the loop clears the fakes before each row and checks the directories
// after it.
TEST_F(InstallTest, ComponentsEdgeCasesAndCraftedInput)
{
    // The archives are built here, all before the first row runs. The fakes' answers are not: they
    // sit in the arrange functions, since the loop clears the answers at the start of each row and
    // would wipe any set now.
    const QList<Row> rows = {
        // Software depots.
        {"software depot on ESXi 7",
         "nic.zip",
         depotDownload(),
         {},
         [] { applyAnswers({printing(esxcliFixture("ok"))}); },
         0,
         "Success",
         1,
         "nicdepot.zip Installation Success",
         "Running command [esxcli software sources component",
         [](const Deployed& d) {
             EXPECT_EQ(d.logText, softwareLog("nicdepot.zip", 0));
             // A depot takes two calls in this order: the listing proves that the zip is a depot,
             // and only then is it applied. Both get the same path.
             EXPECT_EQ(d.callsOf("esxcli"),
                       (QList<QStringList>{{"esxcli", "software", "sources", "component", "list", "-d", kDepotPath},
                                           {"esxcli", "software", "component", "apply", "-d", kDepotPath}}));
             // The depot check writes to a file of its own, named after the bundle with
             // "_validate" added, so its text cannot mix with the output that decides the outcome.
             EXPECT_TRUE(orvtest::readTextFile("/opt/orv/tmp/nicdepot_validate.log").contains("PartnerSupported"));
             EXPECT_EQ(orvtest::readTextFile("/opt/orv/tmp/nicdepot.log"), esxcliFixture("ok"));
             // This is the number deployOnly put in before the call, so a deployment that ran its
             // commands leaves the argument as it was.
             EXPECT_EQ(d.processId, 4242);
         }},
        {"software depot that needs a reboot",
         "nic.zip",
         depotDownload(),
         {},
         [] {
             applyAnswers({printing(esxcliFixture("reboot"))});
             // Planted to show the difference to firmware, where the whole folder is removed after
             // the installation.
             QDir().mkpath("/opt/Tessivo/other");
         },
         0,
         "SystemResetRequired",
         1,
         "nicdepot.zip Installation Success, Reboot Required",
         "",
         [](const Deployed& d) {
             // The reboot shows as 1 in the installation log and as SystemResetRequired in the
             // text, while the call itself returns 0.
             EXPECT_EQ(d.logText, softwareLog("nicdepot.zip", 1));
             EXPECT_TRUE(QFileInfo::exists("/opt/Tessivo/other")) << "only a firmware component removes it";
             QDir("/opt/Tessivo").removeRecursively();
         }},
        {"an unreadable ESXi version takes the older sub-command",
         "nic.zip",
         depotDownload(),
         {},
         [] {
             // The answer is empty, so no version can be read from it. The deployment goes on with
             // the sub-command of the older hosts and does not give up.
             orvtest::setFakeAnswer("vmware", "");
             orvtest::setEsxcliAnswers("software-vib-install", "nicdepot.zip", {printing(esxcliFixture("ok"))});
         },
         0,
         "Success",
         1,
         "nicdepot.zip Installation Success",
         "",
         [](const Deployed& d) {
             // The first call is the depot check, so the installing call is the one at index 1.
             // Its words 1 to 3 are the sub-command.
             EXPECT_EQ(d.callsOf("esxcli").value(1).mid(1, 3), (QStringList{"software", "vib", "install"}));
         }},
        {"ESXi 6.7 with --no-sig-check and a second word",
         "nic.zip",
         depotDownload(),
         {"--no-sig-check", "W"},
         [] {
             onEsxi67();
             orvtest::setEsxcliAnswers("software-vib-install", "nicdepot.zip", {printing(esxcliFixture("ok"))});
         },
         0,
         "Success",
         1,
         "nicdepot.zip Installation Success",
         "The controller's parameter --no-sig-check turns off the signature check of the package tool for the "
         "bundle nicdepot.zip",
         [](const Deployed& d) {
             // For a software depot the parameters go to the package tool itself, ahead of -d and
             // each as a word of its own, "W" included.
             EXPECT_EQ(d.callsOf("esxcli").value(1),
                       (QStringList{"esxcli", "software", "vib", "install", "--no-sig-check", "W", "-d", kDepotPath}));
             EXPECT_TRUE(d.log.contains("[WARN]"));
         }},
        {"untrusted signer: no retry",
         "nic.zip",
         depotDownload(),
         {},
         [] { applyAnswers({printing(esxcliFixture("untrusted"))}); },
         93,
         "UpdateInvalidFile",
         1,
         "nicdepot.zip Installation Failed",
         "",
         [](const Deployed& d) {
             EXPECT_EQ(d.logText, softwareLog("nicdepot.zip", -1));
             // One depot check and one apply. A retried depot would show three calls, since the
             // second attempt applies again without a second check.
             EXPECT_EQ(d.callsOf("esxcli").size(), 2);
         }},
        {"output not understood twice",
         "nic.zip",
         depotDownload(),
         {},
         [] { applyAnswers({printing(esxcliFixture("other-traceback"))}); },
         0,
         "UpdateFailed",
         2,
         "nicdepot.zip Installation Failed",
         "Retrying the deployment of nicdepot.zip",
         [](const Deployed& d) { EXPECT_EQ(d.callsOf("esxcli").size(), 3); }},
        {"dependency failure, then success",
         "nic.zip",
         depotDownload(),
         {},
         [] {
             // The first call gets the dependency failure and the second gets "ok". The final
             // text, the event and the result are those of the last attempt; the first shows only
             // in the attempt count.
             applyAnswers({printing(esxcliFixture("acceptance")), printing(esxcliFixture("ok"))});
         },
         0,
         "Success",
         2,
         "nicdepot.zip Installation Success",
         "",
         nullptr},
        {"dependency failure twice",
         "nic.zip",
         depotDownload(),
         {},
         [] { applyAnswers({printing(esxcliFixture("acceptance"))}); },
         0,
         "UpdateDependencyFailure",
         2,
         "nicdepot.zip Installation Failed",
         "",
         nullptr},
        // The tool's outcome is its own console output, never an earlier one.
        {"an earlier run's console log is not read",
         "nic.zip",
         depotDownload(),
         {},
         [] {
             // The planted file says that all went well, while the tool now prints nothing.
             // UpdateFailed after two attempts shows that the outcome came from this run's empty
             // output; had the old text been read, the row would end in Success after one.
             orvtest::writeTextFile("/opt/orv/tmp/nicdepot.log", esxcliFixture("ok"));
             applyAnswers({printing("")});
         },
         0,
         "UpdateFailed",
         2,
         "nicdepot.zip Installation Failed",
         "",
         nullptr},
        {"console log removed under the tool",
         "nic.zip",
         depotDownload(),
         {},
         [] { applyAnswers({running("rm -f /opt/orv/tmp/nicdepot.log\n", esxcliFixture("ok"))}); },
         93,
         "UpdateFailed",
         1,
         "nicdepot.zip Installation Failed",
         "Unable to read from console log file : [/opt/orv/tmp/nicdepot.log]",
         nullptr},
        {"the tool ended by a signal",
         "nic.zip",
         depotDownload(),
         {},
         [] { applyAnswers({dying(SIGTERM)}); },
         93,
         "UpdateFailed",
         1,
         "nicdepot.zip Installation Failed",
         "was ended by signal 15",
         nullptr},
        {"ok with CRLF line ends",
         "nic.zip",
         depotDownload(),
         {},
         [] { applyAnswers({printing(esxcliFixture("ok").replace("\n", "\r\n"))}); },
         0,
         "Success",
         1,
         "nicdepot.zip Installation Success",
         "",
         nullptr},
        {"NUL bytes and invalid UTF-8 in the output",
         "nic.zip",
         depotDownload(),
         {},
         [] { applyAnswers({printing(esxcliFixture("ok") + QByteArray("   Note: \0\0\xff\xfe\xc3(done\n", 20))}); },
         0,
         "Success",
         1,
         "nicdepot.zip Installation Success",
         "",
         nullptr},
        // 50 MiB: the parser reads the first 1 MiB.
        {"50 MiB of output",
         "nic.zip",
         depotDownload(),
         {},
         [] {
             // The script ends with its own exit, so it copies the prepared "ok" text first and
             // then adds 52,428,800 bytes, which is 50 * 1024 * 1024. The result block thus stands
             // in the part that the parser reads.
             applyAnswers({running("cat \"$ORV_FAKE_DIR/esxcli/software-component-apply/nicdepot.zip/1.out\"\n"
                                   "yes 'Progress: 50%' | head -c 52428800\nexit 0\n",
                                   esxcliFixture("ok"))});
         },
         0,
         "Success",
         1,
         "nicdepot.zip Installation Success",
         "",
         [](const Deployed& d) {
             // At least 50 MiB, as the "ok" text comes on top of the filler. The file keeps it
             // all, while the bound below shows that the output is not copied into the program
             // log.
             EXPECT_GE(QFileInfo("/opt/orv/tmp/nicdepot.log").size(), 50 * 1024 * 1024);
             EXPECT_LT(d.log.size(), 1024 * 1024);
         }},
        {"parameters stay words",
         "nic.zip",
         depotDownload(),
         {"$(touch pwned)", "", "; touch pwned"},
         nullptr,
         0,
         "UpdateFailed",
         2,
         "nicdepot.zip Installation Failed",
         "",
         [](const Deployed& d) {
             // Three parameters go in and two arrive: the empty one is dropped, and the others
             // come through letter by letter because no shell interprets them. The fake has no
             // answer set and prints nothing, hence UpdateFailed after two attempts.
             EXPECT_EQ(d.callsOf("esxcli").value(1),
                       (QStringList{"esxcli", "software", "component", "apply", "$(touch pwned)", "; touch pwned", "-d",
                                    kDepotPath}));
         }},

        // Firmware components.
        {"firmware on ESXi 7 with --no-sig-check and -f",
         "pkg1.zip",
         firmwareDownload(),
         {"--no-sig-check", "-f"},
         nullptr,
         0,
         "Success",
         1,
         "pkg1_VMw.zip Installation Success",
         "Tessivo folder Successfully removed",
         [](const Deployed& d) {
             // On ESXi 7 the parameters are split: --no-sig-check goes to the package tool and -f
             // to the component's script. The removal at the end takes the component off the
             // host's list again; its name is "Tessivo-" with the bundle name up to "_VMw.zip", so
             // pkg1_VMw.zip gives Tessivo-pkg1.
             EXPECT_EQ(d.callsOf("esxcli"),
                       (QList<QStringList>{
                           {"esxcli", "software", "sources", "component", "list", "-d", kFirmwarePath},
                           {"esxcli", "software", "component", "apply", "--no-sig-check", "-d", kFirmwarePath},
                           {"esxcli", "software", "component", "remove", "-n", "Tessivo-pkg1"}}));
             // For a package the journal holds the folder it ran in as its second word, then its
             // parameters. The script has to run inside its own folder, as it is started by the
             // relative name ./Execute_Component.
             EXPECT_EQ(d.callsOf("Execute_Component"),
                       (QList<QStringList>{{"Execute_Component", "/opt/Tessivo/pkg1", "-f"}}));
             EXPECT_EQ(d.logText, kBanner + "Installed pkg1_VMw.zip\n");
             EXPECT_TRUE(
                 logHas(d.log, "turns off the signature check of the package tool for the bundle pkg1_VMw.zip"));
             // One console log serves all steps of a firmware installation, each adding to it. The
             // removal runs last, so its line is at the end.
             const QByteArray console = orvtest::readTextFile("/opt/orv/tmp/pkg1_VMw.log");
             EXPECT_TRUE(console.contains("Operation finished successfully."));
             EXPECT_TRUE(console.endsWith("Removing component Tessivo-pkg1\n"));
         }},
        {"firmware on ESXi 6.7 with --no-sig-check",
         "pkg1.zip",
         firmwareDownload(),
         {"--no-sig-check"},
         onEsxi67,
         0,
         "Success",
         1,
         "pkg1_VMw.zip Installation Success",
         "",
         [](const Deployed& d) {
             // On ESXi 6.7 the switch is not given to the package tool. It goes to the script as
             // an ordinary parameter, so no signature check is turned off and the log holds no
             // warning, unlike on ESXi 7.
             EXPECT_EQ(d.callsOf("esxcli").value(1),
                       (QStringList{"esxcli", "software", "vib", "install", "-d", kFirmwarePath}));
             EXPECT_EQ(d.callsOf("Execute_Component").value(0),
                       (QStringList{"Execute_Component", "/opt/Tessivo/pkg1", "--no-sig-check"}));
             EXPECT_FALSE(d.log.contains("[WARN]"));
         }},
        {"firmware whose script asks for a reboot",
         "pkg1.zip",
         firmwareDownload(),
         {},
         [] { orvtest::setPackageAnswers("pkg1_VMw.zip", {exiting(1, "flashed\n")}); },
         1,
         "SystemResetRequired",
         1,
         "pkg1_VMw.zip Installation Success, Reboot Required",
         "Execute_Component Failed with return code 1",
         [](const Deployed& d) {
             EXPECT_EQ(d.logText, kBanner + "flashed\n");
             // Without parameters from the caller the script gets "-s -f". A caller's list
             // replaces these two and is not added to them: with --no-sig-check and -f above, -s
             // was not passed.
             EXPECT_EQ(d.callsOf("Execute_Component").value(0).mid(1), (QStringList{"/opt/Tessivo/pkg1", "-s", "-f"}));
             // Status 1 is logged as a failed run but means success with a reboot, and the removal
             // from the host's list still follows.
             EXPECT_EQ(d.callsOf("esxcli").last().mid(1, 4), (QStringList{"software", "component", "remove", "-n"}));
         }},
        {"firmware tool output not understood: the script still runs",
         "pkg1.zip",
         firmwareDownload(),
         {},
         [] {
             // The answer stands in for the tool's default, so its script has to lay down the
             // component's folder itself, from the path held in value. For firmware the tool's
             // text does not decide alone: the output here is not understood, yet the script runs
             // and its status gives Success.
             applyAnswers({running("fake_firmware_payload \"$value\"\n", esxcliFixture("other-unknowncommand"))},
                          "pkg1_VMw.zip");
         },
         0,
         "Success",
         1,
         "pkg1_VMw.zip Installation Success",
         "",
         nullptr},
        {"firmware up to date (status 3)",
         "pkg1.zip",
         firmwareDownload(),
         {},
         [] { orvtest::setPackageAnswers("pkg1_VMw.zip", {exiting(3)}); },
         3,
         "AlreadyUpToDate",
         1,
         "pkg1_VMw.zip Installation Failed",
         "",
         nullptr},
        {"firmware dependency failure twice",
         "pkg1.zip",
         firmwareDownload(),
         {},
         [] { orvtest::setPackageAnswers("pkg1_VMw.zip", {exiting(6)}); },
         6,
         "UpdateDependencyFailure",
         2,
         "pkg1_VMw.zip Installation Failed",
         "",
         [](const Deployed& d) { EXPECT_EQ(d.callsOf("Execute_Component").size(), 2); }},
        // A signal's number is no exit status.
        {"firmware script ended by SIGHUP",
         "pkg1.zip",
         firmwareDownload(),
         {},
         [] { orvtest::setPackageAnswers("pkg1_VMw.zip", {dying(SIGHUP)}); },
         93,
         "UpdateFailed",
         1,
         "pkg1_VMw.zip Installation Failed",
         "was ended by signal 1",
         [](const Deployed& d) { EXPECT_EQ(d.callsOf("esxcli").size(), 3) << "the removal still runs"; }},
        {"firmware script ended by SIGINT",
         "pkg1.zip",
         firmwareDownload(),
         {},
         [] { orvtest::setPackageAnswers("pkg1_VMw.zip", {dying(SIGINT)}); },
         93,
         "UpdateFailed",
         1,
         "pkg1_VMw.zip Installation Failed",
         "was ended by signal 2",
         nullptr},
        {"untrusted firmware: no script runs",
         "pkg1.zip",
         firmwareDownload(),
         {},
         [] { applyAnswers({printing(esxcliFixture("untrusted"))}, "pkg1_VMw.zip"); },
         93,
         "UpdateInvalidFile",
         1,
         "pkg1_VMw.zip Installation Failed",
         "",
         [](const Deployed& d) {
             // An untrusted signer is the exception to that rule: the script is not started. The
             // removal is still called, which makes three calls with the depot check and the
             // apply.
             EXPECT_TRUE(d.callsOf("Execute_Component").isEmpty());
             EXPECT_EQ(d.callsOf("esxcli").size(), 3);
         }},
        {"firmware named in capitals",
         "pkg2.zip",
         firmwareDownload("PKG2_VMW.ZIP"),
         {},
         nullptr,
         0,
         "Success",
         1,
         "PKG2_VMW.ZIP Installation Success",
         "",
         [](const Deployed& d) {
             // The capitals are accepted when the bundle is recognised as firmware, but the ending
             // is cut only where it is spelled "_VMw.zip". Here nothing is cut, so the folder and
             // the listed name carry the whole file name.
             EXPECT_EQ(d.callsOf("Execute_Component").value(0).value(1), "/opt/Tessivo/PKG2_VMW.ZIP");
             EXPECT_EQ(d.callsOf("esxcli").last().last(), "Tessivo-PKG2_VMW.ZIP");
         }},
        {"firmware without its script",
         "pkg3.zip",
         ComponentArchive().add("pkg3_VMw.zip", ComponentArchive::depot()).bytes(),
         {},
         nullptr,
         93,
         "UpdateFailed",
         1,
         "pkg3_VMw.zip Installation Failed",
         "could not be started",
         nullptr},
        {"firmware folder others can write",
         "pkg1.zip",
         firmwareDownload(),
         {},
         [] {
             // The order in the script counts: the folder is laid down first and then opened to
             // all users. The deployment looks at the folder's permissions after the package tool
             // has finished and before it starts the script.
             applyAnswers(
                 {running("fake_firmware_payload \"$value\"\nchmod 0777 /opt/Tessivo/pkg1\n", esxcliFixture("ok"))},
                 "pkg1_VMw.zip");
         },
         93,
         "UpdateFailed",
         1,
         "pkg1_VMw.zip Installation Failed",
         "is not safe to run a component from",
         [](const Deployed& d) { EXPECT_TRUE(d.callsOf("Execute_Component").isEmpty()); }},

        // .vmexe packages.
        {".vmexe64 up to date on ESXi 7",
         "tool.zip",
         ComponentArchive().addVmexe("tool.vmexe64").bytes(),
         {},
         [] { orvtest::setPackageAnswers("tool.vmexe64", {exiting(2, "tool log\f\x1b[0m\ttab\r\n")}); },
         2,
         "AlreadyUpToDate",
         1,
         "tool.vmexe64 Installation not needed, Upto Date",
         "",
         [](const Deployed& d) {
             // A package runs straight from the folder the download was unpacked to, with the same
             // default parameters "-s -f" as a firmware script.
             EXPECT_EQ(d.callsOf("tool.vmexe64"),
                       (QList<QStringList>{{"tool.vmexe64", "/tmp/stagingdirectory/tool", "-s", "-f"}}));
             EXPECT_TRUE(d.callsOf("esxcli").isEmpty()) << "no depot check for a package";
             // The form feed and the escape character are dropped, while tab, carriage return and
             // line feed stay. Of the colour sequence, the printable rest "[0m" is left.
             EXPECT_EQ(d.logText, kBanner + "tool log[0m\ttab\r\n");
             // The log file is rewritten to match the returned text, banner included. The dot of
             // the bundle name becomes an underscore in the file name, so tool.vmexe64 gives
             // tool_vmexe64.log.
             EXPECT_EQ(orvtest::readTextFile("/opt/orv/tmp/tool_vmexe64.log"), d.logText.toUtf8());
         }},
        {".vmexe on ESXi 6.7, parameters stay words",
         "tool.zip",
         ComponentArchive().addVmexe("tool.vmexe").bytes(),
         {"$(touch pwned)", "", "; touch pwned"},
         onEsxi67,
         0,
         "Success",
         1,
         "tool.vmexe Installation Success",
         "",
         [](const Deployed& d) {
             EXPECT_EQ(d.callsOf("tool.vmexe"), (QList<QStringList>{{"tool.vmexe", "/tmp/stagingdirectory/tool",
                                                                     "$(touch pwned)", "; touch pwned"}}));
         }},
        {".VMEXE64 in capitals",
         "tool.zip",
         ComponentArchive().addVmexe("TOOL.VMEXE64").bytes(),
         {},
         nullptr,
         0,
         "Success",
         1,
         "TOOL.VMEXE64 Installation Success",
         "",
         nullptr},
        {"a .vmexe64 that is no program",
         "tool.zip",
         ComponentArchive()
             .add("bad.vmexe64", QByteArray("\x7f"
                                            "ELF not really\n"))
             .bytes(),
         {},
         nullptr,
         93,
         "UpdateFailed",
         1,
         "bad.vmexe64 Installation Failed",
         "could not be started",
         nullptr},
        {"a .vmexe64 on ESXi 6.7 is not picked",
         "tool.zip",
         ComponentArchive().addVmexe("tool.vmexe64").bytes(),
         {},
         onEsxi67,
         93,
         "UpdateFailed",
         0,
         "",
         "Unable find bundle zip file at location[/tmp/stagingdirectory/tool]",
         nullptr},

        // Names that would reach outside the staging directory.
        {"...zip",
         "...zip",
         depotDownload(),
         {},
         nullptr,
         93,
         "UpdateFailed",
         0,
         "",
         "name [...zip] is not a plain",
         nullptr},
        {"../x.zip",
         "../x.zip",
         depotDownload(),
         {},
         nullptr,
         93,
         "UpdateFailed",
         0,
         "",
         "not a plain",
         keptInTmp,
         true},
        {"a/b.zip",
         "a/b.zip",
         depotDownload(),
         {},
         nullptr,
         93,
         "UpdateFailed",
         0,
         "",
         "not a plain",
         keptInASubfolder,
         true},
        {".zip",
         ".zip",
         depotDownload(),
         {},
         nullptr,
         93,
         "UpdateFailed",
         0,
         "",
         "name [.zip] is not a plain",
         nullptr},
        {"an empty name",
         "",
         QByteArray(),
         {},
         nullptr,
         93,
         "UpdateFailed",
         0,
         "",
         "name [] is not a plain",
         nullptr,
         true},

        // Archives.
        {"an entry named a;touch x;.zip",
         "evil.zip",
         ComponentArchive().addDepot("a;touch x;.zip").bytes(),
         {},
         [] { applyAnswers({printing(esxcliFixture("ok"))}, "a;touch x;.zip"); },
         0,
         "Success",
         1,
         "a;touch x;.zip Installation Success",
         "",
         [](const Deployed& d) {
             // The semicolons and the blanks stay part of one argument. Split by a shell, the name
             // would have run "touch x", and the loop looks for that file after each row.
             EXPECT_EQ(d.callsOf("esxcli").value(1).last(), "/tmp/stagingdirectory/evil/a;touch x;.zip");
         }},
        {"an entry named $(touch y).zip",
         "evil.zip",
         ComponentArchive().addDepot("$(touch y).zip").bytes(),
         {},
         [] { applyAnswers({printing(esxcliFixture("ok"))}, "$(touch y).zip"); },
         0,
         "Success",
         1,
         "$(touch y).zip Installation Success",
         "",
         nullptr},
        {"a link planted under the target",
         "outer.zip",
         ComponentArchive().add("inner.zip", ComponentArchive().addDepot("deep.zip")).bytes(),
         {},
         [] {
             // The depot check of inner.zip runs this script. Cutting the last part off
             // /tmp/stagingdirectory/outer/inner.zip leaves the outer folder, where it puts a link
             // named inner. Its exit status 1 says that the zip is no depot, so the next level
             // would be unpacked into outer/inner. That name now exists, the folder cannot be
             // created, and nothing is written through the link.
             orvtest::setEsxcliAnswers("software-sources-component-list", "inner.zip",
                                       {running("ln -s /opt/orv/vital \"${value%/*}/inner\"\n", "", 1)});
         },
         93,
         "UpdateFailed",
         0,
         "",
         "Failed to create a sub directory inner inside /tmp/stagingdirectory/outer directory",
         [](const Deployed&) { EXPECT_TRUE(QDir("/opt/orv/vital").isEmpty()); }},
        {"four nested levels",
         "d1.zip",
         ComponentArchive()
             .add("d2.zip", ComponentArchive().add(
                                "d3.zip", ComponentArchive().add("d4.zip", ComponentArchive().add("readme.txt", "x"))))
             .bytes(),
         {},
         nullptr,
         93,
         "UpdateFailed",
         0,
         "",
         "Component d1.zip at location /tmp/stagingdirectory has 3 number zip nesting levels, expected zip nesting "
         "level is 3",
         nullptr},
        {"no installable file",
         "docs.zip",
         ComponentArchive().add("readme.txt", "x").bytes(),
         {},
         nullptr,
         93,
         "UpdateFailed",
         0,
         "",
         "Unable find bundle zip file at location[/tmp/stagingdirectory/docs]",
         [](const Deployed& d) { EXPECT_TRUE(d.log.contains("No Firmware or Software component found")); }},
        {"two zips beside metadata.zip",
         "two.zip",
         ComponentArchive().addDepot("a.zip").addDepot("b.zip").addDepot("metadata.zip").bytes(),
         {},
         nullptr,
         93,
         "UpdateFailed",
         0,
         "",
         "Unable find bundle zip file at location[/tmp/stagingdirectory/two]",
         nullptr},
        {"hidden files beside the depot",
         "nic.zip",
         ComponentArchive().addDepot("nicdepot.zip").add(".meta", "x").add(".hidden/inner", "y").bytes(),
         {},
         [] { applyAnswers({printing(esxcliFixture("ok"))}); },
         0,
         "Success",
         1,
         "nicdepot.zip Installation Success",
         "",
         nullptr},
        {"metadata.zip and one other zip",
         "nic.zip",
         ComponentArchive().addDepot("metadata.zip").addDepot("nicdepot.zip").bytes(),
         {},
         [] { applyAnswers({printing(esxcliFixture("ok"))}); },
         0,
         "Success",
         1,
         "nicdepot.zip Installation Success",
         "",
         nullptr},
        {"a firmware zip that is no depot is unpacked deeper",
         "fw.zip",
         ComponentArchive()
             .add("pkg5_VMw.zip", ComponentArchive().add("Execute_Component", "#!/bin/sh\nexit 0\n"))
             .bytes(),
         {},
         nullptr,
         93,
         "UpdateFailed",
         0,
         "",
         "Zip file [/tmp/stagingdirectory/fw/pkg5_VMw.zip] is not a bundle zip file",
         nullptr},
        {"a folder left by an earlier run",
         "nic.zip",
         depotDownload(),
         {},
         [] { QDir().mkpath("/tmp/stagingdirectory/nic/old"); },
         93,
         "UpdateFailed",
         0,
         "",
         "Failed to create a sub directory nic inside /tmp/stagingdirectory directory /tmp/stagingdirectory",
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Back to the defaults before arrange, which sets only what its row needs. An ESXi 6.7
        // answer left by one row would change the sub-commands of the next.
        orvtest::clearFakeAnswer("vmware");
        orvtest::clearFakeAnswer("esxcli");
        orvtest::clearCallAnswers();
        ASSERT_TRUE(orvtest::writeTextFile("/tmp/sentinel", "kept\n"));
        // Called for its side effect: reading the events also makes the recorder forget them, so
        // the comparison below sees only those of this row.
        auditEvents();
        if (row.arrange)
            row.arrange();
        const Deployed d = deploy(row.file, row.download, row.parameters);
        EXPECT_EQ(d.result, row.result);
        EXPECT_EQ(d.resultText, row.text);
        if (row.attempts > 0) {
            EXPECT_TRUE(logHas(d.log, QString("had been attempted to install %1 time(s)").arg(row.attempts)));
        } else {
            EXPECT_FALSE(d.log.contains("had been attempted to install"));
            // Not installed: the log says why.
            const QString head = kBanner + "\nComponent name : " + row.file + "\nNot installed: ";
            EXPECT_TRUE(d.logText.startsWith(head)) << d.logText.toStdString();
            // The closing line of a software log is 66 signs long, 67 with its line end. Asking
            // for more than 70 characters behind the head makes sure that a reason stands there
            // and not only such a line.
            EXPECT_GT(d.logText.size(), head.size() + 70) << d.logText.toStdString();
        }
        if (!row.logged.isEmpty()) {
            EXPECT_TRUE(logHas(d.log, row.logged)) << d.log.toStdString();
        }
        // The whole list is compared, so a second event fails as well: two attempts still give one
        // event, and a deployment that installed nothing gives none.
        EXPECT_EQ(auditEvents(), row.event.isEmpty() ? QStringList() : QStringList{row.event});
        if (row.check)
            row.check(d);
        // What the download left is gone, and nothing outside was touched.
        if (!row.keepsDownload) {
            EXPECT_FALSE(QFileInfo::exists(staged(row.file)));
        }
        // Hidden entries are listed too, as some rows bring names that begin with a dot, which a
        // plain listing would pass over.
        EXPECT_EQ(QDir(kStaging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        EXPECT_FALSE(QFileInfo::exists("/opt/Tessivo"));
        EXPECT_EQ(orvtest::readTextFile("/tmp/sentinel"), "kept\n");
        // The places where a file made by an executed name or parameter would show up: the current
        // directory set in SetUp, /tmp above the staging directory, and the root.
        for (const char* planted :
             {"/opt/orv/tmp/pwned", "/opt/orv/tmp/x", "/opt/orv/tmp/y", "/tmp/pwned", "/tmp/x", "/tmp/y", "/pwned"}) {
            EXPECT_FALSE(QFileInfo::exists(planted)) << planted;
        }
        // The target of the link planted by one of the rows. It is checked after every row, so a
        // write through any path into it would be seen.
        EXPECT_EQ(QDir("/opt/orv/vital").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
}

// Nothing is unpacked, run or removed in a folder another user could change.
TEST_F(InstallTest, StagingDirectoryOthersCanWriteIsNotUsed)
{
    const QString open = "/tmp/openstaging";
    ASSERT_TRUE(QDir().mkpath(open));
    // Qt keeps permissions as hexadecimal digits, one each for owner, current user, group and
    // others. 0x7777 gives read, write and execute to all of them; the octal 0777 would mean
    // something else here.
    ASSERT_TRUE(QFile::setPermissions(open, QFileDevice::Permissions(0x7777)));
    const Deployed d = deploy("nic.zip", depotDownload(), {}, 0, open);
    EXPECT_EQ(d.result, 93);
    EXPECT_EQ(d.resultText, "UpdateFailed");
    EXPECT_TRUE(logHas(d.log, "The staging directory /tmp/openstaging is not safe to unpack and run components in"));
    EXPECT_TRUE(
        logHas(d.logText.toUtf8(),
               "Not installed: The staging directory /tmp/openstaging is not safe to unpack and run components"))
        << d.logText.toStdString();
    // The refusal comes before the first command: neither the version nor the depot check was
    // asked for.
    EXPECT_TRUE(d.calls.isEmpty());
    // The download is still there and has no folder beside it, so the clean-up does not touch such
    // a directory either.
    EXPECT_EQ(QDir(open).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"nic.zip"});

    QString name = "nic.zip", folder = open;
    // getBundleZip makes the same check when called by itself, and on failure leaves both of its
    // in-out arguments as they were.
    EXPECT_FALSE(install.getBundleZip(name, folder));
    EXPECT_EQ(name, "nic.zip");
    EXPECT_EQ(folder, open);
}

TEST_F(InstallTest, BundleZipOnItsOwn)
{
    // The folder for the unpacking is the name without its ".zip", which explains the odd ones:
    // "...zip" would leave "..", the parent directory, and ".zip" would leave an empty name, the
    // staging directory itself. The last name carries a NUL, at which a system call would end it.
    const QStringList badNames{"...zip", "../x.zip", "a/b.zip", ".zip", "", "..zip.zip", QString("x") + QChar(0)};
    for (const QString& bad : badNames) {
        SCOPED_TRACE(bad.toStdString());
        QString name = bad, folder = kStaging;
        EXPECT_FALSE(install.getBundleZip(name, folder));
        EXPECT_EQ(name, bad);
        EXPECT_EQ(folder, kStaging);
    }
    EXPECT_EQ(QDir(kStaging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

    ASSERT_TRUE(orvtest::writeTextFile(staged("pkg1.zip"), firmwareDownload()));
    // Both arguments are in-out: the download and its directory go in, the bundle and the folder
    // it was unpacked to come out.
    QString name = "pkg1.zip", folder = kStaging;
    EXPECT_TRUE(install.getBundleZip(name, folder));
    EXPECT_EQ(name, "pkg1_VMw.zip");
    EXPECT_EQ(folder, staged("pkg1"));
    // The unpacking stays for the caller.
    EXPECT_TRUE(QFile::exists(kFirmwarePath));
}

// On its own the depot check may take 300,000 ms on the clock, and no more.
TEST_F(InstallTest, BundleZipGivesTheDepotCheckItsLimit)
{
    // Replaces the paced clock of SetUp. Time moves only where a test advances it, so the limit
    // can be met to the millisecond without waiting for it.
    auto clock = orvtest::useClock<orvtest::ManualClock>();
    // The listing file reports that the check is running, and the loop holds it open until the
    // release file appears. Between the two the clock can be moved with certainty while the check
    // is under way.
    orvtest::setEsxcliAnswers("software-sources-component-list", "nicdepot.zip",
                              {running("echo started > /tmp/listing\n"
                                       "while [ ! -e /tmp/release ]; do sleep 0.01; done\n")});
    ASSERT_TRUE(orvtest::writeTextFile(staged("nic.zip"), depotDownload()));
    std::thread mover([&] {
        waitForContent("/tmp/listing");
        // One millisecond below the limit of 300,000, so the check must be left to finish. The
        // release is written only after the clock has moved; the other way round the check might
        // end before the time had passed.
        clock->advance(299999);
        orvtest::writeTextFile("/tmp/release", "go\n");
    });
    QString name = "nic.zip", folder = kStaging;
    EXPECT_TRUE(install.getBundleZip(name, folder));
    mover.join();
    EXPECT_EQ(name, "nicdepot.zip");

    // The first call leaves its unpacking to the caller, and a folder that already exists makes
    // the next one fail. Without this removal the second half would be refused for that reason and
    // would not reach the limit.
    ASSERT_TRUE(QDir(staged("nic")).removeRecursively());
    // A listing file left from the first half would let the second thread move the clock before
    // the check has started.
    QFile::remove("/tmp/listing");
    orvtest::setEsxcliAnswers("software-sources-component-list", "nicdepot.zip",
                              {running("echo started > /tmp/listing\nsleep 600\n")});
    std::thread stopper([&] {
        waitForContent("/tmp/listing");
        // Exactly the limit: reaching it is enough to be stopped. Together with the 299,999 above
        // this pins the boundary.
        clock->advance(300000);
    });
    const int before = logText().size();
    name = "nic.zip";
    folder = kStaging;
    // A stopped check is a failure and not the answer "no depot", which would send the search one
    // level deeper into the zip.
    EXPECT_FALSE(install.getBundleZip(name, folder));
    stopper.join();
    EXPECT_EQ(name, "nic.zip");
    const QByteArray log = logText().mid(before);
    EXPECT_TRUE(logHas(log, "The installation's time limit ran out while (esxcli software sources component list -d "
                            "/tmp/stagingdirectory/nic/nicdepot.zip"));
    EXPECT_FALSE(log.contains("is not a bundle zip file")) << "a stopped check goes no deeper";
}

// The limit bounds the whole call, both attempts together: the first takes
// 60,000 ms, the second is stopped 40,000 ms later with the grandchild it
// left in a session of its own.
TEST_F(InstallTest, TimeLimitBoundsBothAttempts)
{
    auto clock = orvtest::useClock<orvtest::ManualClock>();
    // The first answer waits for the release and then prints a text that is not understood, which
    // brings the retry. The second leaves a process in a session of its own, which a signal to the
    // tool's process group would not reach, and then hangs.
    applyAnswers({running("echo started > /tmp/first\nwhile [ ! -e /tmp/release ]; do sleep 0.01; done\n",
                          esxcliFixture("other-traceback")),
                  running("setsid sh -c 'echo $$ > /tmp/grandchild; exec sleep 600' &\n"
                          "echo started > /tmp/second\nsleep 600\n")});
    std::thread mover([&] {
        waitForContent("/tmp/first");
        clock->advance(60000);
        orvtest::writeTextFile("/tmp/release", "go\n");
        waitForContent("/tmp/second");
        // The clock may move only once the process number is written. Otherwise the stop could
        // come first and the test would have no process to look for.
        waitForContent("/tmp/grandchild");
        // 60,000 of the first attempt and 40,000 here make 100,000, the limit of the call. If each
        // attempt had a limit of its own, the second would still have 60,000 left and would go on
        // sleeping.
        clock->advance(40000);
    });
    const Deployed d = deploy("nic.zip", depotDownload(), {}, 100000);
    mover.join();
    EXPECT_EQ(d.result, 93);
    EXPECT_EQ(d.resultText, "UpdateFailed");
    // The number is unchanged after a stopped deployment as well.
    EXPECT_EQ(d.processId, 4242);
    EXPECT_TRUE(logHas(d.log, "had been attempted to install 2 time(s)"));
    EXPECT_TRUE(logHas(d.log, "The installation's time limit ran out while (esxcli software component apply -d " +
                                  kDepotPath +
                                  " >& /opt/orv/tmp/nicdepot.log) ran; it was stopped with its descendants"));
    const qint64 grandchild = orvtest::readTextFile("/tmp/grandchild").trimmed().toLongLong();
    // An unreadable number gives 0, and a kill with 0 would signal the test's own process group.
    // The test has to end here in that case.
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(processGone(grandchild));
    ::kill(pid_t(grandchild), SIGKILL);  // never leave one running
    EXPECT_EQ(QDir(kStaging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    // Both attempts together leave one event, also when the time limit ended the second.
    EXPECT_EQ(auditEvents(), QStringList{"nicdepot.zip Installation Failed"});
}

// A firmware script that hangs: stopped at the deadline; with the time spent
// the removal from the host's list does not start, and the clean-up runs.
TEST_F(InstallTest, HangingFirmwareScriptIsStoppedAtTheDeadline)
{
    auto clock = orvtest::useClock<orvtest::ManualClock>();
    // The hang is in the component's script and not in the package tool, which answers with its
    // defaults. The process in a session of its own shows again that descendants are stopped too.
    orvtest::setPackageAnswers("pkg1_VMw.zip", {running("setsid sh -c 'echo $$ > /tmp/grandchild; exec sleep 600' &\n"
                                                        "sleep 600\n")});
    std::thread mover([&] {
        waitForContent("/tmp/grandchild");
        clock->advance(30000);
    });
    // The limit is the 30,000 by which the thread moves the clock, so nothing is left for the step
    // after the script.
    const Deployed d = deploy("pkg1.zip", firmwareDownload(), {}, 30000);
    mover.join();
    EXPECT_EQ(d.result, 93);
    EXPECT_EQ(d.resultText, "UpdateFailed");
    EXPECT_TRUE(logHas(d.log, "ran out while (./Execute_Component -s -f >> /opt/orv/tmp/pkg1_VMw.log 2>&1) ran"));
    // "Ran out before" marks a command that was not started, "ran out while" one that was stopped.
    // A reader of the log can tell from it that the component is still on the host's list.
    EXPECT_TRUE(logHas(d.log, "ran out before (esxcli software component remove -n Tessivo-pkg1"));
    const qint64 grandchild = orvtest::readTextFile("/tmp/grandchild").trimmed().toLongLong();
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(processGone(grandchild));
    ::kill(pid_t(grandchild), SIGKILL);
    // The folder goes although the removal command did not run: this clean-up is a step of its own
    // and does not depend on the time left.
    EXPECT_FALSE(QFileInfo::exists("/opt/Tessivo"));
    EXPECT_EQ(QDir(kStaging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// A limit of 0 leaves the call unbounded: hours on the clock change nothing.
TEST_F(InstallTest, NoTimeLimitLeavesTheCallUnbounded)
{
    auto clock = orvtest::useClock<orvtest::ManualClock>();
    applyAnswers({running("echo started > /tmp/first\nwhile [ ! -e /tmp/release ]; do sleep 0.01; done\n",
                          esxcliFixture("ok"))});
    std::thread mover([&] {
        waitForContent("/tmp/first");
        // 86,400,000 ms, one day, while the tool is running. With any limit below that the call
        // would be stopped and would not end in Success.
        clock->advance(24 * 3600 * 1000LL);
        orvtest::writeTextFile("/tmp/release", "go\n");
    });
    const Deployed d = deploy("nic.zip", depotDownload(), {}, 0);
    mover.join();
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.resultText, "Success");
}

// Each use of the controller's switch that turns the signature check off is
// a warning, and so reaches the controller's blackbox as well.
TEST_F(InstallTest, SkippedSignatureCheckReachesTheAuditTrail)
{
    const Deployed d = deploy("pkg1.zip", firmwareDownload(), {"--no-sig-check"});
    ASSERT_EQ(d.result, 0);
    // The audit lines are collected before they are sent, so they have to be pushed out before the
    // recorder is read. The buffers are then read without clearing them, which is why two checks
    // can follow each other.
    orvState().g_logger->flushAudit();
    EXPECT_TRUE(logHas(auditBuffers(), "[WARN]"));
    EXPECT_TRUE(logHas(auditBuffers(), "The controller's parameter --no-sig-check turns off the signature check of "
                                       "the package tool for the bundle pkg1_VMw.zip"));
}

// The fake's answers per call, which the installation tests lean on: the
// key from the words before the first option and the value after -d or -n,
// the n-th answer for the n-th call with the last repeating, then the
// tool's single answer, then its defaults.
TEST_F(InstallTest, FakeEsxcliAnswersEachCall)
{
    // Runs the fake directly and folds its status and output into one text, so "3:first\n" checks
    // both at once.
    const auto esxcli = [](const QStringList& arguments) {
        const orvtest::ToolRun run = orvtest::runTool("esxcli", arguments);
        return QString::number(run.rc) + ":" + QString::fromUtf8(run.out);
    };
    // The key "software-component-apply" is made of the words joined by hyphens. They end at the
    // first option, so --no-sig-check does not change it, and of /x/y/a.zip only the file name
    // counts.
    orvtest::setEsxcliAnswers("software-component-apply", "a.zip", {printing("first\n", 3), printing("then\n")});
    orvtest::setEsxcliAnswers("software-component-remove", "Tessivo-a", {printing("removed\n")});
    // A call with neither -d nor -n is filed under "-".
    orvtest::setEsxcliAnswers("system-stats-uptime-get", "-", {printing("1\n")});
    const QStringList apply{"software", "component", "apply", "--no-sig-check", "-d", "/x/y/a.zip"};
    EXPECT_EQ(esxcli(apply), "3:first\n");
    EXPECT_EQ(esxcli(apply), "0:then\n");
    EXPECT_EQ(esxcli(apply), "0:then\n");
    EXPECT_EQ(esxcli({"software", "component", "remove", "-n", "Tessivo-a"}), "0:removed\n");
    EXPECT_EQ(esxcli({"system", "stats", "uptime", "get"}), "0:1\n");
    // Another argument: the single answer, then the defaults.
    orvtest::setFakeAnswer("esxcli", "single\n", 5);
    // The bundle b.zip has no answers of its own, so the single answer set for the whole tool
    // applies, with its status 5.
    EXPECT_EQ(esxcli({"software", "component", "apply", "-d", "/x/b.zip"}), "5:single\n");
    orvtest::clearFakeAnswer("esxcli");
    // With the single answer gone the defaults are left: an apply prints nothing and a removal
    // names its component. An installation without answers for its depot therefore sees an empty
    // output.
    EXPECT_EQ(esxcli({"software", "component", "apply", "-d", "/x/b.zip"}), "0:");
    EXPECT_EQ(esxcli({"software", "component", "remove", "-n", "Tessivo-b"}), "0:Removing component Tessivo-b\n");
    // An empty list takes the answers for this key away again. The call below falls back to the
    // default and does not repeat "then".
    orvtest::setEsxcliAnswers("software-component-apply", "a.zip", {});
    EXPECT_EQ(esxcli(apply), "0:");
    // The journal keeps the calls in their order, with the arguments as separate words and the
    // full path. The key is shortened only for the look-up of the answer.
    EXPECT_EQ(orvtest::toolJournal().first(), (QStringList{"esxcli"} + apply));
}
