// Host facts through the fake platform tools, free space and the pid file.
#include "globalloggertest.h"
#include "orv/globalconsole.h"
#include "orv/globallogging.h"
#include "orv/globalsystem.h"
#include "orv/log.h"
#include "orv/processstate.h"
#include "qtprint.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Starts a running test with an empty tool journal, so that call counts and the first and last
// journal entries speak of that test's own calls.
class SystemTest : public orvtest::GlobalLoggerTest
{
protected:
    void SetUp() override
    {
        GlobalLoggerTest::SetUp();
        // A skip in the base class returns from its own SetUp, not from this one. Without the
        // check the journal would be touched in a run that is already skipped.
        if (!IsSkipped())
            orvtest::clearToolJournal();
    }
};

// Adds 0 or 1 for each journal entry, by its first word. value(0) gives an empty string for an
// entry without words, where operator[] would go out of range.
int callsOf(const QString& tool)
{
    int n = 0;
    for (const QStringList& call : orvtest::toolJournal())
        n += call.value(0) == tool;
    return n;
}

}  // namespace

TEST_F(SystemTest, PlatformCheckMatchesTheControllerFunction)
{
    const QString header = "Segment:Bus:Dev.Func Vend:Dvid Subv:Subd ISA/irq/Vect P M Module       Name\n";
    const QString controller = "0000:01:00.0         1f3c:2930 1f3c:00e4 11/ 11/0x68 A V vmkvmo       vmhba0\n";
    QString longListing;
    // The 6000 lines come to more than 300,000 bytes, while a Linux pipe holds 65,536 by default,
    // so a tool whose output is left unread until it ends would block. i % 256 keeps the bus at
    // two hex digits: 300 gives 2c.
    for (int i = 0; i < 6000; ++i)
        longListing +=
            QString("0000:%1:00.0         8086:2020 15d9:0000               V\n").arg(i % 256, 2, 16, QChar('0'));
    const struct {
        const char* what;
        QString listing;  // empty: the fake's own listing
        bool supported;
        int status = 0;  // the tool's exit status
    } cases[] = {
        {"the fake's own listing", "", true},
        // The listing decides, not the tool's status.
        {"controller listed by a tool that then fails", controller, true, 1},
        {"a tool that fails with nothing listed", "\n", false, 1},
        // Far more than a pipe holds, the function last: read while it lists.
        {"controller after a long listing", longListing + controller, true},
        // Line by line: the parts of one function never span two lines.
        {"vendor and subsystem on separate lines", "0000:01:00.0         1f3c:2930\n1f3c:00e4 A V vmkvmo\n", false},
        {"controller line without a final line break", QString(controller).chopped(1), true},
        {"subsystem 027f", "0000:01:00.0         1f3c:1930 1f3c:027f 11/ 11/0x68 A V vmkvmo       vmhba0\n", true},
        {"no controller vendor", "0000:00:00.0         8086:2020 15d9:0000               V\n", false},
        // A bracket class would take any single 0; the pattern wants 027f or 00e4.
        {"other subsystem", "0000:01:00.0         1f3c:2930 1f3c:0001 11/ 11/0x68 A V vmkvmo       vmhba0\n", false},
        {"device outside the family", "0000:01:00.0         1f3c:4930 1f3c:00e4 11/ 11/0x68 A V vmkvmo       vmhba0\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty listing is the mark for the fake's own answer, so the case with nothing listed
        // holds a line break instead.
        if (QString(c.listing).isEmpty())
            orvtest::clearFakeAnswer("lspci");
        else
            orvtest::setFakeAnswer("lspci", header + c.listing, c.status);
        // The flag starts as the opposite of what is expected, so a check that leaves it untouched
        // fails in both directions.
        orvState().g_isSupportedPlatform = !c.supported;
        CGlobal::detectSupportedController();
        EXPECT_EQ(orvState().g_isSupportedPlatform, c.supported);
    }
    EXPECT_EQ(orvtest::toolJournal().value(0), (QStringList{"lspci", "-p"}));
    EXPECT_EQ(callsOf("lspci"), int(std::size(cases))) << "one run of the tool per check";
}

// A host without the tool is no supported one, and the check still ends.
TEST_F(SystemTest, PlatformCheckWithoutTheTool)
{
    const QByteArray path = qgetenv("PATH");
    // The tool cannot be found on this path. The old value is put back before the expectations, so
    // the rest of the process finds its tools again.
    qputenv("PATH", "/nonexistent");
    orvState().g_isSupportedPlatform = true;
    CGlobal::detectSupportedController();
    qputenv("PATH", path);
    EXPECT_FALSE(orvState().g_isSupportedPlatform);
    EXPECT_EQ(callsOf("lspci"), 0);
}

TEST_F(SystemTest, DriverPackageSeriesAndOsVersion)
{
    EXPECT_TRUE(CGlobal::isControllerVibInstalled());
    EXPECT_EQ(orvtest::toolJournal().value(0), (QStringList{"esxcli", "software", "vib", "get", "-n", "vmo"}));
    orvtest::setFakeAnswer("esxcli", "", 1, "not installed");
    EXPECT_FALSE(CGlobal::isControllerVibInstalled());
    orvtest::clearFakeAnswer("esxcli");

    QString series = "none";
    EXPECT_EQ(CGlobal::readSystemInformation(series), 0);
    EXPECT_EQ(series, "Vor10");
    EXPECT_EQ(orvtest::toolJournal().last(), (QStringList{"dmidecode", "-t", "1"}));
    // The words behind the series are dropped: "Vor 12 Gen" gives "Vor 12". The result is 0 for a
    // known series and 1 for an unknown one, which leaves the caller's string as it was.
    orvtest::setFakeAnswer("dmidecode", "System Information\n\tProduct Name: Vor 12 Gen\n");
    EXPECT_EQ(CGlobal::readSystemInformation(series), 0);
    EXPECT_EQ(series, "Vor 12");
    series = "kept";
    orvtest::setFakeAnswer("dmidecode", "System Information\n\tProduct Name: Other Server\n");
    EXPECT_EQ(CGlobal::readSystemInformation(series), 1);
    EXPECT_EQ(series, "kept");

    QString name, version = "kept";
    EXPECT_TRUE(CGlobal::getOsNameAndVersion(name, version));
    EXPECT_EQ(name, "VMware ESXi");
    EXPECT_EQ(version, "7.0.3");
    EXPECT_EQ(orvtest::toolJournal().last(), (QStringList{"vmware", "-v"}));
    orvtest::setFakeAnswer("vmware", "VMware\n");
    // Clearing the name proves that the failing call sets it again. The name is filled even
    // without a version, so a caller has to go by the result.
    name.clear();
    version = "kept";
    EXPECT_FALSE(CGlobal::getOsNameAndVersion(name, version));
    EXPECT_EQ(name, "VMware ESXi");
    EXPECT_EQ(version, "kept");
    EXPECT_FALSE(QFile::exists("/tmp/output.txt"));
}

TEST_F(SystemTest, UptimeGivesTheBootTime)
{
    QDateTime boot;
    // The fake reports 86400000000 microseconds, which is 86400 seconds or one day, so the boot
    // time lies one day before now. Two seconds of slack cover the run of the tool and the cut to
    // whole seconds.
    const QDateTime before = QDateTime::currentDateTime();
    EXPECT_TRUE(CGlobal::getSystemUptime(boot));
    EXPECT_LE(qAbs(boot.secsTo(before.addSecs(-86400))), 2);
    EXPECT_EQ(orvtest::toolJournal().last(), (QStringList{"esxcli", "system", "stats", "uptime", "get"}));
    EXPECT_EQ(orvtest::readTextFile("/opt/orv/tmp/uptime.txt"), "86400000000\n");

    orvtest::setFakeAnswer("esxcli", "500000\n");
    EXPECT_FALSE(CGlobal::getSystemUptime(boot));
    EXPECT_LE(qAbs(boot.secsTo(QDateTime::currentDateTime())), 1);

    orvtest::setFakeAnswer("esxcli", "", 2, "no such command");
    EXPECT_FALSE(CGlobal::getSystemUptime(boot));
    EXPECT_TRUE(logText().contains(":: system call failed to execute esxcli system stats uptime get > "
                                   "/opt/orv/tmp/uptime.txt 2>&1 command\n"));
}

// An uptime of any size once gave true, with a boot time some 290,000 years
// back; a true result needs a boot time after 1970.
TEST_F(SystemTest, UptimeTextGivesABootTimeAfter1970)
{
    // The present is given in milliseconds while the text counts microseconds. For 86400999999 the
    // uptime is cut to 86400 seconds, and the boot time is now less 86400000. For (now - 1000) *
    // 1000 the boot time is 1000, just late enough; for now * 1000 it is 0, which is refused.
    const qint64 now = 1766833200000;  // 2025-12-27T11:00:00Z
    const struct {
        QString text;
        bool result;
        qint64 bootMs;  // -1: not checked
    } cases[] = {
        {"86400000000\n", true, now - 86400000},
        {"  86400999999 ", true, now - 86400000},  // whole seconds
        {"500000", false, now},
        {"0", false, now},
        {"-86400000000", false, now + 86400000},
        {"uptime", false, now},
        {"", false, now},
        {QString::number(now * 1000), false, 0},  // booted at 1970-01-01T00:00:00Z
        {QString::number((now - 1000) * 1000), true, 1000},
        {"9223372036854775807", false, -1},
        {"99999999999999999999", false, -1},  // past 64 bits: not a number
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QDateTime boot;
        EXPECT_EQ(CGlobal::bootTimeFromUptime(c.text, now, boot), c.result);
        if (c.bootMs >= 0) {
            EXPECT_EQ(boot.toMSecsSinceEpoch(), c.bootMs);
        }
    }
    orvtest::setFakeAnswer("esxcli", "9223372036854775807\n");
    QDateTime boot;
    EXPECT_FALSE(CGlobal::getSystemUptime(boot));
}

TEST_F(SystemTest, UptimeFileInAnOddlyNamedLogDirectory)
{
    // The directory name below holds a command substitution and a second command after a
    // semicolon. Were it handed to a shell unquoted, touch would create its file in the current
    // directory, so that is moved to where the check looks.
    QDir::setCurrent("/opt/orv/tmp");
    const QString odd = "/opt/orv/tmp/log $(touch pwned); touch pwned";
    ASSERT_TRUE(QDir().mkpath(odd));
    orvState().g_logDir = QDir(odd);
    QDateTime boot;
    EXPECT_TRUE(CGlobal::getSystemUptime(boot));
    EXPECT_FALSE(QFile::exists("/opt/orv/tmp/pwned"));
    EXPECT_EQ(orvtest::readTextFile(odd + "/uptime.txt"), "86400000000\n");
}

TEST_F(SystemTest, FreeSpaceAsDfReportsItAndPathsStayPaths)
{
    QDir::setCurrent("/opt/orv/tmp");
    const QString odd = "/opt/orv/tmp/dir $(touch pwned); touch pwned";
    ASSERT_TRUE(QDir().mkpath(odd));
    quint64 bytes = 0;
    ASSERT_TRUE(CGlobal::getFreeDiskSpace(odd, bytes));
    EXPECT_FALSE(QFile::exists("/opt/orv/tmp/pwned"));

    QProcess df;
    df.start("df", {"-P", odd});
    ASSERT_TRUE(df.waitForFinished());
    const QStringList row =
        QString::fromLocal8Bit(df.readAllStandardOutput()).split('\n').value(1).simplified().split(' ');
    const quint64 dfBytes = row.value(3).toULongLong() * 1024;
    EXPECT_EQ(bytes % 1024, 0u);
    // Taking the smaller from the larger keeps the unsigned difference from wrapping. The slack of
    // 16 MiB allows for disk use that changes between the two readings.
    EXPECT_LE(qMax(bytes, dfBytes) - qMin(bytes, dfBytes), quint64(16) * 1024 * 1024) << "df: " << dfBytes;
    EXPECT_TRUE(logText().contains(":: space available in bytes  is "));

    bytes = 7;
    EXPECT_FALSE(CGlobal::getFreeDiskSpace("/opt/orv/tmp/nothere", bytes));
    EXPECT_EQ(bytes, 7u);
}

TEST_F(SystemTest, NewerOwnBuildIsDecidedOnceUntilReset)
{
    CGlobal::resetComponentBuildFlags();
    const QString package = "/media/x/orv-2.5.5-120.linux.x86_64.vib";
    EXPECT_TRUE(CGlobal::getInstalledComponentVersion(package));
    EXPECT_TRUE(orvState().g_componentBuildChecked);
    EXPECT_TRUE(logText().contains(":: Component version is 2.5.5-120 and available Build is 120\n"));
    EXPECT_TRUE(logText().contains(":: Current Component version is 2.5.5 and current Build is 100\n"));
    EXPECT_EQ(callsOf("rpm"), 1);
    EXPECT_EQ(orvtest::toolJournal().last(), (QStringList{"rpm", "-q", "--qf", "%{VERSION}\\n%{RELEASE}\\n", "orv"}));
    // The answer is kept for the process, not per package: this file's build 1 is not compared
    // with the installed 100, and the earlier result comes back.
    EXPECT_TRUE(CGlobal::getInstalledComponentVersion("/other/orv-9.9.9-1.linux.vib"));
    EXPECT_EQ(callsOf("rpm"), 1) << "answered from the cache";

    CGlobal::resetComponentBuildFlags();
    // Installed build 130 is newer than 120, so the answer is false, yet it counts as decided. A
    // failed query gives false too but leaves the flag unset, and the flag is what tells the two
    // apart.
    orvtest::setFakeAnswer("rpm", "2.5.5\n130.esxi\n");
    EXPECT_FALSE(CGlobal::getInstalledComponentVersion(package));
    EXPECT_TRUE(orvState().g_componentBuildChecked);

    CGlobal::resetComponentBuildFlags();
    orvtest::setFakeAnswer("rpm", "", 1);
    EXPECT_FALSE(CGlobal::getInstalledComponentVersion(package));
    EXPECT_FALSE(orvState().g_componentBuildChecked);
    EXPECT_TRUE(logText().contains(":: Could not detect the component build numbers\n"));

    // Texts from the package name and from rpm are logged as they are.
    CGlobal::resetComponentBuildFlags();
    // A %1 in either text would swallow the next value if the log line were built by chained arg
    // calls.
    orvtest::setFakeAnswer("rpm", "2.5.5%1\n100.esxi\n");
    CGlobal::getInstalledComponentVersion("/media/x/orv-2.5%1-120.linux.vib");
    EXPECT_TRUE(logText().contains(":: Component version is 2.5%1-120 and available Build is 120\n"));
    EXPECT_TRUE(logText().contains(":: Current Component version is 2.5.5%1 and current Build is 100\n"));

    // One line only: the installed build is not known, and the log says so.
    CGlobal::resetComponentBuildFlags();
    orvtest::setFakeAnswer("rpm", "2.5.4\n");
    EXPECT_FALSE(CGlobal::getInstalledComponentVersion(package));
    EXPECT_FALSE(orvState().g_componentBuildChecked);
    EXPECT_TRUE(logText().contains(":: Current Component version is 2.5.4 and current Build is 0\n"));
}

TEST_F(SystemTest, PidFileReplacesALongerStaleOne)
{
    // The stale text has fifteen digits, longer than a pid. Written over it without cutting the
    // file, pid 4321 would leave 432156789012345, which is why the exact content is compared.
    ASSERT_TRUE(orvtest::writeTextFile("/var/run/orvd.pid", "123456789012345\n"));
    ASSERT_TRUE(CGlobal::writeLinuxServicePidToFile());
    EXPECT_EQ(orvtest::readTextFile("/var/run/orvd.pid"), QByteArray::number(qint64(getpid())));
    int pid = 0;
    EXPECT_TRUE(CGlobal::readLinuxServicePidFromFile(pid));
    EXPECT_EQ(pid, int(getpid()));
    CGlobal::deleteLinuxServicePidFile();
    EXPECT_FALSE(QFile::exists("/var/run/orvd.pid"));
    pid = 5;
    EXPECT_FALSE(CGlobal::readLinuxServicePidFromFile(pid));
    EXPECT_EQ(pid, 5);

    // A pid file that cannot be written is no success.
    ASSERT_TRUE(QDir().mkpath("/var/run/orvd.pid"));
    EXPECT_FALSE(CGlobal::writeLinuxServicePidToFile());
}

// Under umask 000 the pid file is still 0644, so nobody but root can put
// another process in it for root's stop signal; a link at its name leads
// the write nowhere.
TEST_F(SystemTest, PidFileIsRootsAloneWhateverTheUmask)
{
    ORV_REQUIRE_SANDBOX();
    // The umask belongs to the whole process, so it is put back before the first assertion that
    // can leave the test.
    const mode_t previous = ::umask(0);
    const bool written = CGlobal::writeLinuxServicePidToFile();
    ::umask(previous);
    ASSERT_TRUE(written);
    // Qt lists the rights of the current user besides those of the owner, so 0644 shows up with
    // ReadUser and WriteUser when the owner runs the test.
    EXPECT_EQ(QFileInfo("/var/run/orvd.pid").permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                                                QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther);
    ASSERT_TRUE(QFile::remove("/var/run/orvd.pid"));

    ASSERT_TRUE(orvtest::writeTextFile("/etc/orv-victim", "victim\n"));
    ASSERT_TRUE(QFile::link("/etc/orv-victim", "/var/run/orvd.pid"));
    EXPECT_FALSE(CGlobal::writeLinuxServicePidToFile());
    EXPECT_EQ(orvtest::readTextFile("/etc/orv-victim"), "victim\n");
    EXPECT_TRUE(QFileInfo("/var/run/orvd.pid").isSymLink());
}

// Only the process the pid file names removes it: a second service that
// was kept from starting, or any other process, leaves it.
TEST_F(SystemTest, PidFileIsRemovedOnlyByItsProcess)
{
    // The parent's pid names a process that is running, and that file still stays: what counts is
    // whether the number is the caller's own.
    const struct {
        QByteArray content;
        bool removed;
    } cases[] = {
        {QByteArray::number(qint64(getpid())), true},
        {QByteArray::number(qint64(getppid())), false},
        {"4194304", false},
        {"not a number", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.constData());
        ASSERT_TRUE(orvtest::writeTextFile("/var/run/orvd.pid", c.content));
        CGlobal::deleteLinuxServicePidFile();
        EXPECT_EQ(QFile::exists("/var/run/orvd.pid"), !c.removed);
    }
}
