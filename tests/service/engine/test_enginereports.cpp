// The engine adapter's reading of the engine's combined report and of its
// execution details, with real files in the staging directory, in the
// engine's temporary folder and in its log folder.
#include "engine/enginereportfields.h"
#include "engine/zqdqmadapter.h"
#include "globalloggertest.h"
#include "orv/globalconsole.h"
#include "orv/processstate.h"
#include "orv/updateengineconstants.h"
#include "otheruser.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The adapters get this path from the tests, which write their reports into it. Like the two
// folders below it is a real path on the machine, emptied before each test, so these tests cannot
// run side by side.
const QString kStaging = QStringLiteral("/opt/orv/tmp/stagingdirectory");
// Searched for a report when the adapter is offline and the staging directory has none. An online
// adapter does not fall back to it.
const QString kEngineTmp = QStringLiteral("/tmp/ZQDQM/localhost");
// readExecutionDetails is static and takes no argument, so a test cannot point it elsewhere and
// has to put its files into this very folder.
const QString kDqmLog = QStringLiteral("/var/log/dqm");
const QString kReportName = QStringLiteral("DQM_Combined_Report_20261220.xml");
const QString kSata = QStringLiteral("ZQ-sata-raid-4.1.0-1OEM.800.1.0.zip");
const QString kBios = QStringLiteral("ZQ-bios-U46-2.14.0.vmexe");
const QString kNic = QStringLiteral("ZQ-nic-ixgben-1.15.1-1OEM.800.1.0.zip");

QString dataFile(const QString& name)
{
    return orvtest::testDataDir() + "/engine/" + name;
}

// Root reads every file whatever its mode: while one of these lives, the
// thread reads as the file modes say.
class FileModesApply
{
public:
    // Any failure on the way leaves m_lowered false. The constructor does not report it, so a test
    // has to ask active() before it relies on the file modes.
    FileModesApply()
    {
        // Version 3 of the interface describes 64 capabilities in two structures of 32 bits each,
        // which is why m_saved and lowered have two elements. A pid of 0 means the calling thread.
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        // Both capabilities have numbers below 32, so their bits are in the first element. Only
        // the effective set is cleared. The permitted set keeps them, and without that the
        // destructor could not raise them again.
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_lowered = syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~FileModesApply()
    {
        // Restores just what the constructor managed to change. If nothing was lowered, m_saved
        // may never have been filled and must not be applied.
        if (m_lowered)
            syscall(SYS_capset, &m_header, m_saved);
    }
    // A copy would have a destructor of its own and would give the capabilities back while the
    // first object is still meant to hold them down.
    FileModesApply(const FileModesApply&) = delete;
    FileModesApply& operator=(const FileModesApply&) = delete;
    bool active() const { return m_lowered; }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_lowered = false;
};

// What one readCombinedReport gave back.
struct Read {
    // A result of -1 is one that no test here expects, so it cannot be taken for the 0 of a read
    // report or the 1 of a failed one.
    int result = -1;
    HIntentList needsInstall;
    bool found = false;
    QString file;
    bool empty = false;
    QStringList fileNames() const
    {
        // A component without a filename element adds an empty text instead of being left out, so
        // the list keeps one place for each component and can be compared by position.
        QStringList out;
        for (const HSharedPtr& c : needsInstall) {
            bool ok = false;
            out << c->getStringValue("filename", ok);
        }
        return out;
    }
};

QStringList memberOf(const HIntentList& records, const QString& member)
{
    QStringList out;
    for (const HSharedPtr& r : records) {
        bool ok = false;
        const QString value = r->getStringValue(member, ok);
        // The dash stands for an absent member, which an empty text could not show. In the staging
        // report the NIC's installedversion is there but empty and gives ""; a component without a
        // type gives "-".
        out << (ok ? value : QStringLiteral("-"));
    }
    return out;
}

QString component(const QString& file, const QString& name, const QString& version, const QString& extra = QString())
{
    return QStringLiteral("<component><filename>%1</filename><name>%2</name><version>%3</version>"
                          "<installedversion/><reboot_required>Yes</reboot_required>%4</component>")
        .arg(file, name, version, extra);
}

QString needsInstall(const QStringList& components)
{
    return "<needs_install>" + components.join("") + "</needs_install>";
}

QString failedComponent(const QString& file, const QString& reason)
{
    // A null reason leaves out the whole list element, for the case of a component without a
    // reason. An empty text that is not null would still write the elements.
    const QString list = reason.isNull() ? QString()
                                         : "<failed_dependencies_list><failed_dependency>" + reason +
                                               "</failed_dependency></failed_dependencies_list>";
    return "<component><filename>" + file + "</filename><name>n</name><version>1.0</version>" + list + "</component>";
}

// A whole report: the system element's inner XML and further sections.
QByteArray report(const QString& system, const QString& sections = QString())
{
    // The system text goes inside the system element, where the flags and needs_install are read.
    // The sections follow as siblings of updatetobeappliedreport, which is where the inventory and
    // the failed dependencies have their place.
    return ("<?xml version=\"1.0\"?>\n<combinedreport><updatetobeappliedreport><system><name>localhost</name>" +
            system + "</system></updatetobeappliedreport>" + sections + "</combinedreport>\n")
        .toUtf8();
}

QString withoutBlanks(QString text)
{
    return text.remove(QLatin1Char(' '));
}

// Whether one record of the log at the level ("" for any) holds the text.
// The logger trims a message and wraps one longer than a line into trimmed
// pieces, so blanks are left out of the comparison.
bool logged(const QByteArray& log, const QString& text, const QString& level = QStringLiteral("[INFO]"))
{
    const QString wanted = withoutBlanks(text);
    // A blank line separates the records of the log, so splitting there keeps a wrapped message
    // together with its head.
    for (const QString& record : QString::fromUtf8(log).split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
        const QString trimmed = record.trimmed();
        // An empty level is the start of any text, so "" lets records of all levels through. The
        // checks that a message is absent use this.
        if (!trimmed.startsWith(level))
            continue;
        // The message begins after the bracketed location, so the opening " :: [" is looked for
        // first and the closing "] :: " from there on. If there is no opening, the second search
        // starts at the last character and finds nothing, and the record is passed over.
        const int location = trimmed.indexOf(QStringLiteral("] :: "), trimmed.indexOf(QStringLiteral(" :: [")));
        if (location < 0)
            continue;
        // The 5 is the length of "] :: ". Removing the line breaks joins the pieces of a wrapped
        // message, and with the blanks gone on both sides it no longer matters where the logger
        // broke or trimmed the text.
        if (withoutBlanks(trimmed.mid(location + 5).remove(QLatin1Char('\n'))).contains(wanted))
            return true;
    }
    return false;
}

// A table's line: "[LEVEL] text", or a text logged at INFO.
bool loggedLine(const QByteArray& log, const QString& line)
{
    // For "[ERROR] There are" the bracket is at 6: the text from 8 on is "There are" and the first
    // 7 characters are the level "[ERROR]". A line without such a start is looked for at INFO.
    const int end = line.indexOf(QStringLiteral("] "));
    if (line.startsWith(QLatin1Char('[')) && end > 0)
        return logged(log, line.mid(end + 2), line.left(end + 1));
    return logged(log, line);
}

class EngineReportsTest : public orvtest::GlobalLoggerTest
{
protected:
    void SetUp() override
    {
        GlobalLoggerTest::SetUp();
        // The base's skip does not end this function. Without the return, the three folders would
        // be deleted on a machine where the tests are to be skipped.
        if (IsSkipped())
            return;
        for (const QString& d : {kStaging, kEngineTmp, kDqmLog})
            QDir(d).removeRecursively();
        // Of the three removed folders just this one is made again. The tests for the engine's
        // folder and for the log folder create theirs, since a missing folder is one of their
        // cases.
        QDir().mkpath(kStaging);
        // These flags belong to the process, not to the fixture, so a value from an earlier test
        // would otherwise reach this one. TearDown resets them again for the tests that follow.
        CGlobal::resetComponentBuildFlags();
        orvtest::clearFakeAnswer("rpm");
        // AWholeStagingReport counts the entries of this journal and expects exactly one, so calls
        // made before the test must not be in it.
        orvtest::clearToolJournal();
    }
    void TearDown() override
    {
        CGlobal::resetComponentBuildFlags();
        GlobalLoggerTest::TearDown();
    }

    // Makes one call with prepared out arguments and hands back what became of them. The two flags
    // start as the caller says, so a test can show either that the call sets them or that it
    // leaves them alone.
    static Read read(CZQDQMAdapter& adapter, bool verify, bool foundBefore = false, bool emptyBefore = false)
    {
        Read r;
        // A record that no report contains. It has to be gone after the call, also after a failed
        // one: the list is emptied even when the other arguments stay as they were.
        r.needsInstall << HSharedPtr(new CHIntent("left over"));
        r.found = foundBefore;
        r.file = "unset";
        r.empty = emptyBefore;
        r.result = adapter.readCombinedReport(r.needsInstall, r.found, r.file, r.empty, verify);
        return r;
    }
    // Gives the part of the log after the byte position that a test noted before its call, so
    // messages of earlier calls in the same test do not count.
    static QByteArray logSince(int from) { return logText().mid(from); }
};

// Staging with the kept whole report: the filtered list with the
// inventory's types, the agent's package, both flags and the failed
// dependencies with the signature failure apart.
TEST_F(EngineReportsTest, AWholeStagingReport)
{
    ASSERT_TRUE(QFile::copy(dataFile("DQM_Combined_Report_staging.xml"), kStaging + "/" + kReportName));
    CZQDQMAdapter adapter(kStaging, kStaging, nullptr, nullptr, false, true);
    // Noted after the adapter is built, so what its constructor may log is left out.
    const int from = logText().size();
    const Read r = read(adapter, false);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.fileNames(), QStringList({kBios, kNic, "orv-2.5.5-120.linux.x86_64.vib"}));
    EXPECT_EQ(memberOf(r.needsInstall, "typeofcomponent"), QStringList({"Firmware", "Driver", "Software"}))
        << "the inventory's type replaces the report's own";
    // The NIC's version is an empty text and not a dash: the element is there without content, and
    // the filtered list keeps it so.
    EXPECT_EQ(memberOf(r.needsInstall, "installedversion"), QStringList({"2.10.4", "", "2.5.5"}));
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.file, "orv-2.5.5-120.linux.x86_64.vib");
    EXPECT_FALSE(r.empty);
    EXPECT_TRUE(adapter.hasFailedDependencies());
    EXPECT_TRUE(adapter.hasOmittedComponents());
    // The list of pending files belongs to a verifying read. This one is a staging read, so it
    // stays empty although three components are to be installed.
    EXPECT_TRUE(adapter.getPendingComponentFiles().isEmpty());

    const HIntentList failed = adapter.getFailedDependencyComponents();
    EXPECT_EQ(memberOf(failed, "ComponentFileName"),
              QStringList({"ZQ-storage-smartpqi-70.4000.0.zip", "ZQ-nvme-fw-1.2.vmexe"}));
    EXPECT_EQ(memberOf(failed, "ComponentName"), QStringList({"Storage driver smartpqi", "NVMe drive firmware"}));
    EXPECT_EQ(memberOf(failed, "VersionInBaseline"), QStringList({"70.4000.0", "1.2"}));
    EXPECT_EQ(memberOf(failed, "ReasonForFailedDependency"),
              QStringList({kDqmSignatureFailureReason, "The installed version of the controller driver is too old"}));
    ASSERT_EQ(failed.value(0)->memberNames().size(), 4);
    const HIntentList signature = adapter.getSignatureFailedComponents();
    ASSERT_EQ(signature.size(), 1);
    // This compares the shared pointers, not the contents: a change made through one list shows in
    // the other. Code that hands these records on for editing has to copy them first.
    EXPECT_EQ(signature.first(), failed.first()) << "the same record in both lists";

    const QByteArray log = logSince(from);
    EXPECT_TRUE(logged(log, "Reading the report xml file " + kStaging + "/" + kReportName));
    EXPECT_TRUE(logged(log, "Reading 2 number of failed dependency components"));
    EXPECT_FALSE(logged(log, "Skipping ORV component", "")) << "build 120 is newer than the installed 100";
    EXPECT_EQ(orvtest::toolJournal().size(), 1) << "one question to the package tool";
}

// Which file is read: the naming, the letter case, the offline folder, a
// directory of the report's name and more than one report.
TEST_F(EngineReportsTest, WhichReportIsRead)
{
    // The rows share one valid content, so whether a report is read depends on its name, its
    // folder and its owner alone.
    const QByteArray valid = report(needsInstall({component(kBios, "System ROM", "2.14.0")}));
    struct Case {
        const char* name;
        QStringList stagingFiles;  // "dir:" makes a directory
        QStringList tmpFiles;
        bool offline;
        // Chooses the start of the name: true takes DQM_Combined_Report_, false takes
        // ZQDQM_Combined_Report_. A file named in the other way is not seen at all, which gives
        // the result of a missing report.
        bool debranded;
        int result;
        QString readFrom;  // "" when nothing is read
        QStringList logLines;
        bool byOtherUser = false;  // the engine's folder and its files made by another user
    } const cases[] = {
        {"none", {}, {}, false, true, 1, "", {"The combined report xml file does not exists in " + kStaging}},
        {"letter case of the name",
         {"dqm_combined_report_1.XML"},
         {},
         false,
         true,
         0,
         kStaging + "/dqm_combined_report_1.XML",
         {}},
        {"branded naming",
         {"ZQDQM_Combined_Report_1.xml"},
         {},
         false,
         false,
         0,
         kStaging + "/ZQDQM_Combined_Report_1.xml",
         {}},
        {"the other naming only", {"DQM_Combined_Report_1.xml"}, {}, false, false, 1, "", {}},
        {"two reports",
         {"DQM_Combined_Report_1.xml", "DQM_Combined_Report_2.xml"},
         {},
         false,
         true,
         1,
         "",
         {"[ERROR] There are multiple reports found, Staging will fail."}},
        {"a directory of the report's name",
         {"dir:DQM_Combined_Report_1.xml"},
         {},
         false,
         true,
         1,
         "",
         {"The combined report xml file does not exists in " + kStaging}},
        {"online, only in the engine's folder", {}, {"DQM_Combined_Report_1.xml"}, false, true, 1, "", {}},
        {"offline, only in the engine's folder",
         {},
         {"DQM_Combined_Report_1.xml"},
         true,
         true,
         0,
         kEngineTmp + "/DQM_Combined_Report_1.xml",
         {"The combined report xml file was not found in default path checking in /tmp/ZQDQM/localhost path as "
          "well"}},
        {"offline, in both folders",
         {"DQM_Combined_Report_1.xml"},
         {"DQM_Combined_Report_2.xml"},
         true,
         true,
         0,
         kStaging + "/DQM_Combined_Report_1.xml",
         {}},
        {"offline, two in the engine's folder",
         {},
         {"DQM_Combined_Report_1.xml", "DQM_Combined_Report_2.xml"},
         true,
         true,
         1,
         "",
         {"[ERROR] There are multiple reports found, Staging will fail."}},
        {"offline, none anywhere", {}, {}, true, true, 1, "", {"does not exists in " + kStaging}},
        // Any user can make the engine's folder before the engine does.
        {"offline, only in a folder another user made",
         {},
         {"DQM_Combined_Report_1.xml"},
         true,
         true,
         1,
         "",
         {"[ERROR] The report folder /tmp/ZQDQM/localhost/ is not read: /tmp/ZQDQM belongs to user 65534",
          "The combined report xml file does not exists in " + kStaging},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The staging directory's content decides whether the engine's folder is searched, so a
        // file left by the row before would change what this row tests.
        QDir(kStaging).removeRecursively();
        // The parent folder goes as well, not just localhost inside it. Its owner is checked too,
        // and the last row needs it to be absent so that the other user can be the one who makes
        // it.
        QDir(QStringLiteral("/tmp/ZQDQM")).removeRecursively();
        QDir().mkpath(kStaging);
        for (const QString& f : c.stagingFiles) {
            if (f.startsWith("dir:")) {
                ASSERT_TRUE(QDir().mkpath(kStaging + "/" + f.mid(4)));
            } else {
                ASSERT_TRUE(orvtest::writeTextFile(kStaging + "/" + f, valid));
            }
        }
        for (const QString& f : c.tmpFiles) {
            const QString planted = QStringLiteral("/tmp/planted.xml");
            // For the last row the report is first written to a neutral place, since a folder made
            // by this process would have the wrong owner. The other user then makes the folders
            // and copies the file in.
            ASSERT_TRUE(orvtest::writeTextFile(c.byOtherUser ? planted : kEngineTmp + "/" + f, valid));
            if (c.byOtherUser) {
                ASSERT_EQ(
                    orvtest::runAsOtherUser(QStringLiteral("mkdir -p %1 && cp %2 %1/%3").arg(kEngineTmp, planted, f)),
                    0);
            }
        }

        CZQDQMAdapter adapter(kStaging, kStaging, nullptr, nullptr, c.offline, c.debranded);
        const int from = logText().size();
        const Read r = read(adapter, false);
        EXPECT_EQ(r.result, c.result);
        const QByteArray log = logSince(from);
        if (c.readFrom.isEmpty()) {
            EXPECT_FALSE(logged(log, "Reading the report xml file", ""));
            // Empty although the list went in with a left-over record: a search without a result
            // clears it as well.
            EXPECT_TRUE(r.needsInstall.isEmpty());
        } else {
            EXPECT_TRUE(logged(log, "Reading the report xml file " + c.readFrom));
            EXPECT_EQ(r.fileNames(), QStringList{kBios});
        }
        for (const QString& line : c.logLines)
            EXPECT_TRUE(loggedLine(log, line)) << line.toStdString();
        // The search goes on to the engine's folder under two conditions together, being offline
        // and having found nothing in staging. With a report in each folder the staging one is
        // read, and the two do not count as multiple reports.
        EXPECT_EQ(logged(log, "not found in default path"), c.offline && c.stagingFiles.isEmpty());
    }
}

// A file that cannot be read as a report fails with the reading error and
// changes nothing: neither the out arguments nor the adapter, nor the file.
TEST_F(EngineReportsTest, BadReportFilesFailCleanly)
{
    const QByteArray whole = orvtest::readTextFile(dataFile("DQM_Combined_Report_staging.xml"));
    // Several rows cut or alter this content. If the data file were missing, they would all shrink
    // to the empty case and pass without testing anything.
    ASSERT_GT(whole.size(), 1000);
    QByteArray deep = "<?xml version=\"1.0\"?><r><updatetobeappliedreport><system><needs_install><component>";
    // 300 levels are beyond the 256 that the reader accepts, and the end tags match, so the depth
    // is the one reason for the refusal.
    for (int i = 0; i < 300; ++i)
        deep += "<n>";
    for (int i = 0; i < 300; ++i)
        deep += "</n>";
    deep += "</component></needs_install></system></updatetobeappliedreport></r>";
    // A valid report but for its size.
    QByteArray oversize = report(needsInstall({component(kBios, "b", "1")}));
    // The comment alone is as long as the limit, so with the rest of the report around it the file
    // is just over. The start tag occurs once in the text; the end tag has a slash and is not
    // matched.
    oversize.replace("<combinedreport>",
                     "<combinedreport><!--" + QByteArray(EngineReportFields::kMaxReportBytes, 'x') + "-->");

    struct Case {
        const char* name;
        QByteArray content;
        bool unreadable;
        const char* extraLine;
    } const cases[] = {
        {"truncated", whole.left(whole.size() / 2), false, ""},
        {"cut inside the last end tag", whole.left(whole.size() - 4), false, ""},
        {"corrupt", QByteArray(whole).replace("</needs_install>", "</needs_instal>"), false, ""},
        {"binary", QByteArray("\x00\x01\xff\xfe PK\x03\x04", 9), false, ""},
        {"empty", "", false, ""},
        {"plain text", "the engine crashed\n", false, ""},
        {"mode 000", whole, true, ""},
        {"nested too deep", deep, false, "[ERROR] XML document refused: XML nested deeper than 256 elements"},
        {"larger than a report can be", oversize, false, "[ERROR] more than the 16777216 that are read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = kStaging + "/" + kReportName;
        QFile::remove(path);
        ASSERT_TRUE(orvtest::writeTextFile(path, c.content));
        // Held by a pointer so that the capabilities are lowered just for the row that needs it
        // and can be given back before the loop ends.
        std::unique_ptr<FileModesApply> modes;
        if (c.unreadable) {
            ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::Permissions()));
            modes = std::make_unique<FileModesApply>();
            ASSERT_TRUE(modes->active());
            QFile probe(path);
            // Without this proof the row could mislead: if the file could still be opened, the
            // read below would get the whole valid report.
            ASSERT_FALSE(probe.open(QIODevice::ReadOnly)) << "the mode is obeyed";
        }
        // Both starting values are tried, because an unchanged flag that began as false looks the
        // same as one that the call has set to false.
        for (const bool before : {false, true}) {
            CZQDQMAdapter adapter(kStaging, kStaging, nullptr, nullptr, false, true);
            const int from = logText().size();
            const Read r = read(adapter, false, before, before);
            EXPECT_EQ(r.result, 1);
            // Of the four out arguments the list is the exception: it came in with one record and
            // goes out empty.
            EXPECT_TRUE(r.needsInstall.isEmpty());
            EXPECT_EQ(r.found, before);
            EXPECT_EQ(r.empty, before);
            EXPECT_EQ(r.file, "unset");
            EXPECT_FALSE(adapter.hasFailedDependencies());
            EXPECT_TRUE(adapter.getFailedDependencyComponents().isEmpty());
            const QByteArray log = logSince(from);
            EXPECT_TRUE(logged(log, "Error in reading the mapping file " + path));
            if (*c.extraLine) {
                EXPECT_TRUE(loggedLine(log, c.extraLine)) << c.extraLine;
            }
        }
        // Gives the capabilities back before the next row writes its file.
        modes.reset();
        EXPECT_EQ(QFileInfo(path).size(), c.content.size()) << "the file stays as it was";
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

// Size and depth well past any real report still read whole and in order.
TEST_F(EngineReportsTest, LargeAndDeepReportsWithinBounds)
{
    QStringList components;
    QString inventory;
    const int count = 20000;
    for (int i = 0; i < count; ++i) {
        // Padding to five digits turns 7 into ZQ-pkg-00007.zip, so the names have one length and
        // the last is ZQ-pkg-19999.zip.
        const QString file = QString("ZQ-pkg-%1.zip").arg(i, 5, 10, QChar('0'));
        components << component(file, "Package " + QString::number(i), "1." + QString::number(i));
        // Even numbers are Firmware and odd ones Driver. The last two components, 19998 and 19999,
        // must therefore come out as Firmware and Driver, which shows that types are matched by
        // file name to the end of a long list.
        inventory += "<component><filename>" + file + "</filename><typeofcomponent>" + (i % 2 ? "Driver" : "Firmware") +
                     "</typeofcomponent></component>";
    }
    QString deep;
    // With the two elements around them, 200 levels make a depth of 202, under the limit of 256.
    // The section is one that the adapter has no use for, and it must not stop the rest from being
    // read.
    for (int i = 0; i < 200; ++i)
        deep += "<level>";
    deep += "bottom";
    for (int i = 0; i < 200; ++i)
        deep += "</level>";
    const QByteArray big =
        report(needsInstall(components),
               "<inventoryreport>" + inventory + "</inventoryreport><vendorextra>" + deep + "</vendorextra>");
    // Makes sure that the generated report really is a large one. It still has to stay under the
    // 16777216 bytes that are read, or the result below would be 1.
    ASSERT_GT(big.size(), 4 * 1024 * 1024);
    ASSERT_TRUE(orvtest::writeTextFile(kStaging + "/" + kReportName, big));
    CZQDQMAdapter adapter(kStaging, kStaging, nullptr, nullptr, false, true);
    const Read r = read(adapter, false);
    ASSERT_EQ(r.result, 0);
    ASSERT_EQ(r.needsInstall.size(), count);
    const QStringList files = r.fileNames();
    EXPECT_EQ(files.first(), "ZQ-pkg-00000.zip");
    EXPECT_EQ(files.last(), "ZQ-pkg-19999.zip");
    EXPECT_EQ(memberOf(r.needsInstall.mid(count - 2), "typeofcomponent"), QStringList({"Firmware", "Driver"}));
    EXPECT_FALSE(r.found);
}

// The sections of one report, each case a report of its own; the agent's
// installed build is 100 (the fake package tool).
TEST_F(EngineReportsTest, WhatAReportGivesBack)
{
    // The rows show how the agent's package is judged. The version decides first: 2.6.0 build 3
    // stays and 2.5.4 build 400 is dropped, whatever the build. At the agent's own version 2.5.5
    // the build decides against the installed 100, so 90 is dropped and 120 stays.
    const QString agent = QStringLiteral("Orvane Update Agent");
    const QString failedTrue = QStringLiteral("<has_failed_dependencies>1</has_failed_dependencies>");
    const QString oneFailed = "<faileddependencyreport><system>" + failedComponent("ZQ-fw-1.vmexe", "too old") +
                              "</system></faileddependencyreport>";
    // Made to show how types are looked up. The BIOS is listed twice, and the later entry wins, so
    // its type becomes Software. The NIC is listed in lower case, which does not match the
    // component's file name, so it gets no type.
    const QString inventory = QStringLiteral("<inventoryreport>"
                                             "<component><filename>ZQ-bios-U46-2.14.0.vmexe</"
                                             "filename><typeofcomponent>Firmware</typeofcomponent></component>"
                                             "<component><filename>zq-nic-ixgben-1.15.1-1oem.800.1.0.zip</"
                                             "filename><typeofcomponent>Driver</typeofcomponent></component>"
                                             "<component><filename>ZQ-bios-U46-2.14.0.vmexe</"
                                             "filename><typeofcomponent>Software</typeofcomponent></component>"
                                             "<component><filename>orv-2.5.5-90.linux.vib</filename></component>"
                                             "</inventoryreport>");
    struct Case {
        const char* name;
        QString system;
        QString sections;
        // A verifying read does not look for the agent's package, does not use the inventory
        // section and treats SATA drivers apart. The "beside others" row gives the BIOS the
        // agent's name to show the first of these.
        bool verify;
        // When the caller already has the agent's package, the search is left out: the found flag
        // stays true, the file name is not written and no older build is dropped.
        bool foundBefore;
        // What comes back.
        QStringList files;
        QStringList types;  // "-" for none
        // True when nothing is left to install. A lone SATA driver in a verifying read counts as
        // nothing left, although it remains in the list. An agent package dropped from the list
        // does not make this true, even when the list ends up without components.
        bool empty;
        bool found;
        QString file;  // "unset" when untouched
        bool hasFailed;
        bool hasOmitted;
        QStringList failedFiles;
        QStringList signatureFiles;
        // Filled by a verifying read that finds several components, without the SATA driver among
        // them. A lone component that is not SATA leaves it empty, so an empty list does not mean
        // that nothing is pending.
        QStringList pending;
        QStringList logLines;
        QStringList absentLines;
    } const cases[] = {
        {"no needs_install: the flags and the failed dependencies are still read",
         failedTrue + "<has_omitted_components>1</has_omitted_components>",
         oneFailed,
         false,
         false,
         {},
         {},
         true,
         false,
         "unset",
         true,
         true,
         {"ZQ-fw-1.vmexe"},
         {},
         {},
         {"needs to install components is empty in the combined report", "Reading 1 number"},
         {}},
        {"no needs_install and a refused signature",
         failedTrue,
         "<faileddependencyreport><system>" + failedComponent("ZQ-sig.zip", kDqmSignatureFailureReason) +
             "</system></faileddependencyreport>",
         false,
         false,
         {},
         {},
         true,
         false,
         "unset",
         true,
         false,
         {"ZQ-sig.zip"},
         {"ZQ-sig.zip"},
         {},
         {"needs to install components is empty in the combined report", "Reading 1 number"},
         {}},
        {"an empty needs_install element",
         "<needs_install/>" + failedTrue,
         oneFailed,
         true,
         false,
         {},
         {},
         true,
         false,
         "unset",
         true,
         false,
         {"ZQ-fw-1.vmexe"},
         {},
         {},
         {"needs to install components is empty"},
         {}},
        {"the agent at its own version and an older build is dropped",
         needsInstall({component("orv-2.5.5-90.linux.vib", agent, "2.5.5")}) + failedTrue,
         oneFailed,
         false,
         false,
         {},
         {},
         false,
         false,
         "unset",
         true,
         false,
         {"ZQ-fw-1.vmexe"},
         {},
         {},
         {"Skipping ORV component[orv-2.5.5-90.linux.vib] to block rewrite to lower build number",
          "There are no needs install components in the combined report", "Reading 1 number of failed dependency"},
         {}},
        {"the agent at its own version and a newer build stays; a type in another form is replaced",
         needsInstall(
             {component(kBios, "System ROM", "2.14.0", "<typeofcomponent lang=\"en\">Driver</typeofcomponent>"),
              component("orv-2.5.5-120.linux.vib", agent, "2.5.5")}),
         inventory,
         false,
         false,
         {kBios, "orv-2.5.5-120.linux.vib"},
         {"Software", "-"},
         false,
         true,
         "orv-2.5.5-120.linux.vib",
         false,
         false,
         {},
         {},
         {},
         {},
         {"Skipping"}},
        {"the agent at a higher version stays",
         needsInstall({component("orv-2.6.0-3.linux.vib", "ORVANE agent", "2.6.0")}),
         "",
         false,
         false,
         {"orv-2.6.0-3.linux.vib"},
         {"-"},
         false,
         true,
         "orv-2.6.0-3.linux.vib",
         false,
         false,
         {},
         {},
         {},
         {"There are no components in inventory report"},
         {"Skipping"}},
        {"the agent at a lower version is dropped; only the first is examined",
         needsInstall({component(kNic, "NIC", "1.15.1"), component("orv-2.5.4-400.linux.vib", agent, "2.5.4"),
                       component("orv-2.5.3-1.linux.vib", agent, "2.5.3")}),
         inventory,
         false,
         false,
         {kNic, "orv-2.5.3-1.linux.vib"},
         {"-", "-"},
         false,
         true,
         "orv-2.5.3-1.linux.vib",
         false,
         false,
         {},
         {},
         {},
         {"Skipping ORV component[orv-2.5.4-400.linux.vib]"},
         {"Skipping ORV component[orv-2.5.3"}},
        {"an agent package already found is not looked for",
         needsInstall({component("orv-2.6.0-3.linux.vib", agent, "2.6.0")}),
         "",
         false,
         true,
         {"orv-2.6.0-3.linux.vib"},
         {"-"},
         false,
         true,
         "unset",
         false,
         false,
         {},
         {},
         {},
         {},
         {}},
        {"a component without a file name",
         needsInstall({"<component><name>Orvane</name><version>3.0.0</version></component>"}),
         inventory,
         false,
         false,
         {""},
         {"-"},
         false,
         true,
         "",
         false,
         false,
         {},
         {},
         {},
         {},
         {}},
        {"flags as texts: False is false, no is true",
         needsInstall({component(kBios, "System ROM", "2.14.0", "<typeofcomponent>Driver</typeofcomponent>")}) +
             "<has_failed_dependencies>no</has_failed_dependencies><has_omitted_components>False</"
             "has_omitted_components>",
         "",
         false,
         false,
         {kBios},
         {"Driver"},
         false,
         false,
         "unset",
         true,
         false,
         {},
         {},
         {},
         {"Failed to read failed dependency components from report xml file " + kStaging + "/" + kReportName},
         {}},
        {"signature failure in other letter case; a reason missing",
         needsInstall({component(kBios, "System ROM", "2.14.0")}) + failedTrue,
         "<faileddependencyreport><system>" + failedComponent("a.zip", kDqmSignatureFailureReason.toUpper()) +
             failedComponent("b.zip", QString()) + failedComponent("c.zip", kDqmSignatureFailureReason + " ") +
             "</system></faileddependencyreport>",
         false,
         false,
         {kBios},
         {"-"},
         false,
         false,
         "unset",
         true,
         false,
         {"a.zip", "b.zip", "c.zip"},
         {"a.zip"},
         {},
         {"Reading 3 number of failed dependency components"},
         {}},
        {"verification: a lone SATA driver counts as installed",
         needsInstall({component(kSata, "SATA RAID", "4.1.0")}) + failedTrue,
         oneFailed,
         true,
         false,
         {kSata},
         {"-"},
         true,
         false,
         "unset",
         true,
         false,
         {"ZQ-fw-1.vmexe"},
         {},
         {},
         {"SATA drivers are present"},
         {"names of needs_install"}},
        {"verification: beside others only the others are pending",
         needsInstall({component(kSata, "SATA RAID", "4.1.0"), component(kBios, agent, "2.14.0"),
                       component(kNic, "NIC", "1.15.1")}),
         inventory,
         true,
         false,
         {kSata, kBios, kNic},
         {"-", "-", "-"},
         false,
         false,
         "unset",
         false,
         false,
         {},
         {},
         {kBios, kNic},
         {"names of needs_install field components " + kBios, "names of needs_install field components " + kNic},
         {"SATA drivers are present", "inventory report"}},
        {"verification: a lone other component",
         needsInstall({component(kBios, "System ROM", "2.14.0")}),
         "",
         true,
         false,
         {kBios},
         {"-"},
         false,
         false,
         "unset",
         false,
         false,
         {},
         {},
         {},
         {},
         {"SATA drivers are present", "names of needs_install"}},
        {"verification: a SATA name in another letter case is no SATA driver",
         needsInstall({component(kSata.toLower(), "SATA RAID", "4.1.0")}),
         "",
         true,
         false,
         {kSata.toLower()},
         {"-"},
         false,
         false,
         "unset",
         false,
         false,
         {},
         {},
         {},
         {},
         {"SATA drivers are present"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flags outlive the adapter, so they are cleared for each row and not just for the
        // test.
        CGlobal::resetComponentBuildFlags();
        QFile::remove(kStaging + "/" + kReportName);
        ASSERT_TRUE(orvtest::writeTextFile(kStaging + "/" + kReportName, report(c.system, c.sections)));
        CZQDQMAdapter adapter(kStaging, kStaging, nullptr, nullptr, false, true);
        const int from = logText().size();
        // The empty flag goes in as the opposite of what the row expects, so the call has to write
        // it in each row.
        const Read r = read(adapter, c.verify, c.foundBefore, !c.empty);
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(r.fileNames(), c.files);
        EXPECT_EQ(memberOf(r.needsInstall, "typeofcomponent"), c.types);
        EXPECT_EQ(r.empty, c.empty);
        EXPECT_EQ(r.found, c.found);
        EXPECT_EQ(r.file, c.file);
        EXPECT_EQ(adapter.hasFailedDependencies(), c.hasFailed);
        EXPECT_EQ(adapter.hasOmittedComponents(), c.hasOmitted);
        EXPECT_EQ(memberOf(adapter.getFailedDependencyComponents(), "ComponentFileName"), c.failedFiles);
        EXPECT_EQ(memberOf(adapter.getSignatureFailedComponents(), "ComponentFileName"), c.signatureFiles);
        EXPECT_EQ(adapter.getPendingComponentFiles(), c.pending);
        const QByteArray log = logSince(from);
        for (const QString& line : c.logLines)
            EXPECT_TRUE(loggedLine(log, line)) << line.toStdString();
        // Searched at any level, so a message that merely moved from INFO to another level is
        // still noticed.
        for (const QString& line : c.absentLines)
            EXPECT_FALSE(logged(log, line, "")) << line.toStdString();
    }
}

// The kept verification report: the SATA driver beside the BIOS leaves the
// BIOS pending, the inventory section is not read.
TEST_F(EngineReportsTest, AVerificationReport)
{
    ASSERT_TRUE(QFile::copy(dataFile("DQM_Combined_Report_verify.xml"), kStaging + "/" + kReportName));
    CZQDQMAdapter adapter(kStaging, kStaging, nullptr, nullptr, false, true);
    const Read r = read(adapter, true);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.fileNames(), QStringList({"ZQ-sata-ahci-2.1.0-1OEM.800.1.0.zip", kBios}));
    // The dashes show that the members are absent, not empty: a verifying read adds no types from
    // the inventory.
    EXPECT_EQ(memberOf(r.needsInstall, "typeofcomponent"), QStringList({"-", "-"}));
    EXPECT_FALSE(r.empty);
    EXPECT_EQ(adapter.getPendingComponentFiles(), QStringList{kBios});
    EXPECT_FALSE(adapter.hasFailedDependencies());
}

// The up-to-date report: nothing to install, and still the failed
// dependencies that the report lists.
TEST_F(EngineReportsTest, AnUpToDateReport)
{
    ASSERT_TRUE(QFile::copy(dataFile("DQM_Combined_Report_uptodate.xml"), kStaging + "/" + kReportName));
    CZQDQMAdapter adapter(kStaging, kStaging, nullptr, nullptr, false, true);
    const Read r = read(adapter, true);
    ASSERT_EQ(r.result, 0);
    EXPECT_TRUE(r.empty);
    EXPECT_TRUE(r.needsInstall.isEmpty());
    EXPECT_TRUE(adapter.hasFailedDependencies());
    EXPECT_TRUE(adapter.hasOmittedComponents());
    EXPECT_EQ(memberOf(adapter.getFailedDependencyComponents(), "ComponentFileName"),
              QStringList{"ZQ-nvme-fw-1.2.vmexe"});
    EXPECT_TRUE(adapter.getSignatureFailedComponents().isEmpty());
}

// A second report on the same adapter adds its failed dependencies to the
// first one's; the flags are those of the second.
TEST_F(EngineReportsTest, ASecondReportAddsToTheFailedDependencies)
{
    ASSERT_TRUE(QFile::copy(dataFile("DQM_Combined_Report_staging.xml"), kStaging + "/" + kReportName));
    CZQDQMAdapter adapter(kStaging, kStaging, nullptr, nullptr, false, true);
    ASSERT_EQ(read(adapter, false).result, 0);
    // The same report read twice gives two failures each time, so 4 in all, and one refused
    // signature each time, so 2. Nothing is sorted out as a duplicate; a caller who wants the
    // failures of one report needs a new adapter.
    ASSERT_EQ(read(adapter, false).result, 0);
    EXPECT_EQ(adapter.getFailedDependencyComponents().size(), 4);
    EXPECT_EQ(adapter.getSignatureFailedComponents().size(), 2);

    QFile::remove(kStaging + "/" + kReportName);
    ASSERT_TRUE(orvtest::writeTextFile(
        kStaging + "/" + kReportName,
        report(needsInstall({component(kBios, "b", "1")}) + "<has_omitted_components>0</has_omitted_components>")));
    const Read r = read(adapter, false);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.fileNames(), QStringList{kBios}) << "the earlier report's list is gone";
    // The new report has no such element at all, and an absent flag reads as false. Its omitted
    // flag is there with the value 0. Both replace the true values of the report before.
    EXPECT_FALSE(adapter.hasFailedDependencies());
    EXPECT_FALSE(adapter.hasOmittedComponents());
    EXPECT_EQ(adapter.getFailedDependencyComponents().size(), 4);
}

// The newest execution-details file of the engine's log folder gives the
// error code of a failed run.
TEST_F(EngineReportsTest, ExecutionDetails)
{
    const QByteArray nodes = orvtest::readTextFile(dataFile("DQM_Execution_Details_nodes.xml"));
    const QByteArray startup = orvtest::readTextFile(dataFile("DQM_Execution_Details_startup.xml"));
    ASSERT_FALSE(nodes.isEmpty());
    ASSERT_FALSE(startup.isEmpty());
    auto details = [](const QString& body) {
        return ("<?xml version=\"1.0\"?><executiondetails>" + body + "</executiondetails>").toUtf8();
    };
    const QByteArray padding(EngineReportFields::kMaxReportBytes, ' ');
    QString deep;
    // Wraps the text from the inside out, so the start and end tags match after 300 rounds and the
    // depth alone is refused.
    for (int i = 0; i < 300; ++i)
        deep = "<n>" + deep + "</n>";
    struct File {
        QString name;  // "dir:" makes a directory
        QByteArray content;
    };
    struct Case {
        const char* name;
        QList<File> files;  // oldest first
        // Empty when no code could be found. The reader reports such a failure by its log lines,
        // not by a result of its own. With a start-up error set, the nodes' codes do not stand in
        // for a missing errorreport.
        QString code;
        QStringList logLines;
    } const cases[] = {
        {"none", {}, "", {}},
        {"nodes: the last localhost node", {{"DQM_Execution_Details_1.xml", nodes}}, "3044", {}},
        {"start-up error: the nodes do not count", {{"DQM_Execution_Details_1.xml", startup}}, "1007", {}},
        {"only the newest counts",
         {{"DQM_Execution_Details_a.xml", nodes}, {"dqm_execution_details_b.XML", startup}},
         "1007",
         {"DQM_Execution_Details xml " + kDqmLog + "/dqm_execution_details_b.XML exists."}},
        {"a newer directory of that name is no file",
         {{"DQM_Execution_Details_1.xml", startup}, {"dir:DQM_Execution_Details_2.xml", {}}},
         "1007",
         {}},
        {"start-up error without its report",
         {{"DQM_Execution_Details_1.xml", details("<startuperror>true</startuperror><noderesults><node><name>"
                                                  "localhost</name><error><code>5</code></error></node>"
                                                  "</noderesults>")}},
         "",
         {"<errorreport> element does not exist in file " + kDqmLog + "/DQM_Execution_Details_1.xml"}},
        {"no node results",
         {{"DQM_Execution_Details_1.xml", details("<startuperror>0</startuperror>")}},
         "",
         {"<noderesults> element does not exist in file"}},
        {"a localhost node without an error keeps the earlier code",
         {{"DQM_Execution_Details_1.xml",
           details("<noderesults><node><name>localhost</name><error><code>12</code></error></node>"
                   "<node><name>LOCALHOST</name><status>ok</status></node></noderesults>")}},
         "12",
         {"<error> element does not exist in file " + kDqmLog + "/DQM_Execution_Details_1.xml for localhost node."}},
        {"other nodes only",
         {{"DQM_Execution_Details_1.xml",
           details("<noderesults><node><name>peer</name><error><code>9</code></error></node></noderesults>")}},
         "",
         {}},
        {"not XML",
         {{"DQM_Execution_Details_1.xml", nodes.left(nodes.size() / 2)}},
         "",
         {"[WARN] Error in reading the file or the file  " + kDqmLog +
          "/DQM_Execution_Details_1.xml is not xml formatted file."}},
        {"too large",
         {{"DQM_Execution_Details_1.xml",
           QByteArray(nodes).replace("<noderesults>", "<noderesults><!--" + padding + "-->")}},
         "",
         {"[ERROR] more than the 16777216 that are read", "[WARN] Error in reading the file or the file"}},
        {"nested too deep",
         {{"DQM_Execution_Details_1.xml", details("<noderesults><node><name>localhost</name><error><code>" + deep +
                                                  "</code></error></node></noderesults>")}},
         "",
         {"[ERROR] XML document refused", "[WARN] Error in reading the file or the file"}},
    };
    // An hour back, so that the times given below, one minute apart, all lie in the past. The
    // files are written within moments of each other, and without set times their order by age
    // would not be certain.
    const QDateTime base = QDateTime::currentDateTime().addSecs(-3600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(kDqmLog).removeRecursively();
        QDir().mkpath(kDqmLog);
        for (int i = 0; i < c.files.size(); ++i) {
            // remove changes the string it is called on, so it works on a copy of the row's name.
            const QString path = kDqmLog + "/" + QString(c.files.at(i).name).remove("dir:");
            if (c.files.at(i).name.startsWith("dir:")) {
                // The directory keeps the current time as its age and is thereby newer than the
                // files, which are dated back. The reader must pass it over and still find the
                // older file.
                ASSERT_TRUE(QDir().mkpath(path));
                continue;
            }
            ASSERT_TRUE(orvtest::writeTextFile(path, c.files.at(i).content));
            QFile f(path);
            // Qt sets a file's time through an open file. ReadWrite does not cut the file off, so
            // the content written above is kept.
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(base.addSecs(i * 60), QFileDevice::FileModificationTime));
        }
        const int from = logText().size();
        EXPECT_EQ(CZQDQMAdapter::readExecutionDetails(), c.code);
        const QByteArray log = logSince(from);
        // The line that names the chosen file is expected in each row that has files, also where
        // the file then turns out to be unreadable; the row without files must not have it.
        EXPECT_EQ(logged(log, "DQM_Execution_Details xml"), !c.files.isEmpty());
        for (const QString& line : c.logLines)
            EXPECT_TRUE(loggedLine(log, line)) << line.toStdString();
    }

    // No log folder at all.
    QDir(kDqmLog).removeRecursively();
    const int from = logText().size();
    EXPECT_EQ(CZQDQMAdapter::readExecutionDetails(), "");
    // A missing folder is passed over without a single log line, so a machine on which the engine
    // has never run causes no warning.
    EXPECT_EQ(logSince(from), "");
}

}  // namespace
