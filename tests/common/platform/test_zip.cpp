// Zip extraction of archives made by the zip tool and by minizip's writer
// (for entry names the tool would not store).
#include "cryptotesthelpers.h"
#include "orv/globalzip.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zip.h>

namespace {

// The name is kept as raw bytes and handed to the writer unchanged, so names such as "../x" can be
// stored. A name that ends in a slash stands for a directory.
struct Entry {
    QByteArray name;
    QByteArray content;
};

// Packs the entries in the order given, which the tests rely on to tell what was unpacked before a
// refusal. Returns false at the first step that fails.
bool writeZip(const QString& path, const QList<Entry>& entries)
{
    zipFile zf = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zf)
        return false;
    for (const Entry& e : entries) {
        zip_fileinfo info{};
        if (zipOpenNewFileInZip64(zf, e.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0) !=
                ZIP_OK ||
            zipWriteInFileInZip(zf, e.content.constData(), unsigned(e.content.size())) != ZIP_OK ||
            zipCloseFileInZip(zf) != ZIP_OK) {
            // minizip frees the handle in zipClose, so the way out after a failure has to pass
            // through it as well.
            zipClose(zf, nullptr);
            return false;
        }
    }
    // Closing writes the central directory, without which the archive cannot be opened, so its
    // result counts as much as that of the entries.
    return zipClose(zf, nullptr) == ZIP_OK;
}

// Relative path -> content of every file under a directory.
QMap<QString, QByteArray> tree(const QString& root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        // Cuts the root and the slash behind it, so the root must come without a trailing slash:
        // /t/out/a/b under /t/out becomes a/b. The map sorts by path, so two trees compare equal
        // whatever order the iterator finds the files in. Empty directories leave no trace here.
        files.insert(f.mid(root.size() + 1), orvtest::readTextFile(f));
    }
    return files;
}

class Zip : public ::testing::Test
{
protected:
    void SetUp() override
    {
        orvtest::startProgramLog();
        ASSERT_TRUE(m_dir.isValid());
    }
    QString path(const QString& name) const { return m_dir.path() + "/" + name; }

    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(Zip, ExtractsWhatTheZipToolPacked)
{
    const QString src = path("src");
    orvtest::writeTextFile(src + "/Comp_VMw.zip", orvtest::randomBytes(1000));
    orvtest::writeTextFile(src + "/payload/firmware.bin", orvtest::randomBytes(700 * 1024));  // several chunks
    orvtest::writeTextFile(src + "/payload/deep/er/still/notes.txt", "notes\n");
    orvtest::writeTextFile(src + "/empty.txt", "");
    QDir().mkpath(src + "/emptydir/inner");
    for (const QStringList& options : {QStringList{"-qr"}, QStringList{"-qrD"}}) {  // -D: no directory entries
        const QString archive = path(options.join("") + ".zip");
        // The tool runs inside src and packs ".", so names are stored relative to it. The archive
        // lies beside src and cannot be packed into itself.
        ASSERT_EQ(orvtest::runTool("zip", options + QStringList{archive, "."}, {}, src).rc, 0);
        const QString out = path("out" + options.join(""));
        ASSERT_EQ(CGlobal::extractZip(archive, out), 0);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing hundreds of kilobytes. The
        // names are compared again on their own, to show which file is missing.
        EXPECT_TRUE(tree(out) == tree(src));
        EXPECT_EQ(tree(out).keys(), tree(src).keys());
        EXPECT_TRUE(QFileInfo(out + "/empty.txt").isFile());
        if (options == QStringList{"-qr"}) {
            EXPECT_TRUE(QFileInfo(out + "/emptydir/inner").isDir());
        }
    }
}

TEST_F(Zip, ReplacesExistingFilesAndKeepsOthers)
{
    ASSERT_TRUE(writeZip(path("a.zip"), {{"dir/file.txt", "new"}, {"top.txt", "top"}}));
    // The old content is longer than the new, so a write that does not cut the file would leave a
    // tail behind "new".
    orvtest::writeTextFile(path("out/dir/file.txt"), "old content that is longer");
    orvtest::writeTextFile(path("out/other.txt"), "other");
    ASSERT_EQ(CGlobal::extractZip(path("a.zip"), path("out")), 0);
    EXPECT_EQ(orvtest::readTextFile(path("out/dir/file.txt")), QByteArray("new"));
    EXPECT_EQ(orvtest::readTextFile(path("out/other.txt")), QByteArray("other"));
    EXPECT_EQ(orvtest::readTextFile(path("out/top.txt")), QByteArray("top"));
}

TEST_F(Zip, LongNamesAndEmptyArchives)
{
    // The path has 120 + 1 + 120 + 1 + 104 = 346 bytes, more than a 256-byte name buffer holds,
    // while each part stays under the 255 bytes that common Linux file systems allow.
    const QByteArray longName = QByteArray(120, 'd') + "/" + QByteArray(120, 'e') + "/" + QByteArray(100, 'f') + ".txt";
    ASSERT_TRUE(writeZip(path("long.zip"), {{longName, "deep"}}));
    ASSERT_EQ(CGlobal::extractZip(path("long.zip"), path("out")), 0);
    EXPECT_EQ(orvtest::readTextFile(path("out/") + longName), QByteArray("deep"));

    // An archive without entries holds no component.
    ASSERT_TRUE(writeZip(path("empty.zip"), {}));
    EXPECT_EQ(CGlobal::extractZip(path("empty.zip"), path("out2")), 1);
}

TEST_F(Zip, EntriesThatPointOutsideAreRefused)
{
    const QString outside = path("outside.txt");
    // The names climb at the start, climb behind a directory, give an absolute path, or are a bare
    // "..". Joined to the target, the first two would end up beside it.
    for (const QByteArray& bad : {QByteArray("../outside.txt"), QByteArray("sub/../../outside.txt"),
                                  QFile::encodeName(outside), QByteArray("..")}) {
        QFile::remove(path("bad.zip"));
        ASSERT_TRUE(writeZip(path("bad.zip"), {{"first.txt", "first"}, {bad, "evil"}, {"last.txt", "last"}}));
        QString why;
        EXPECT_EQ(CGlobal::extractZip(path("bad.zip"), path("out"), &why), 1) << bad.constData();
        // The caller gets the reason the log has.
        EXPECT_TRUE(why.startsWith(
            QStringLiteral("The entry %1 of %2 names a place outside ").arg(QString::fromUtf8(bad), path("bad.zip"))))
            << why.toStdString();
        EXPECT_FALSE(QFileInfo::exists(outside)) << bad.constData();
        // Entries are handled in archive order and the refusal ends the run: what came before
        // stays on disk, what follows is not unpacked.
        EXPECT_TRUE(QFileInfo::exists(path("out/first.txt")));
        EXPECT_FALSE(QFileInfo::exists(path("out/last.txt")));
        EXPECT_TRUE(orvtest::programLog().contains("names a place outside"));
    }
    // ".." inside a name is just a name.
    ASSERT_TRUE(writeZip(path("dots.zip"), {{"a..b/c..txt", "ok"}}));
    EXPECT_EQ(CGlobal::extractZip(path("dots.zip"), path("out")), 0);
    EXPECT_EQ(orvtest::readTextFile(path("out/a..b/c..txt")), QByteArray("ok"));
}

TEST_F(Zip, DamagedArchivesLeaveGoodFilesInPlace)
{
    // Random bytes hardly shrink, so the middle of the archive falls into the entry's data and not
    // into a header.
    const QByteArray content = orvtest::randomBytes(300000);
    ASSERT_TRUE(writeZip(path("good.zip"), {{"component.bin", content}}));
    QByteArray bytes = orvtest::readTextFile(path("good.zip"));
    // Damage the compressed data in the middle of the entry.
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
    ASSERT_TRUE(orvtest::writeTextFile(path("damaged.zip"), bytes));
    orvtest::writeTextFile(path("out/component.bin"), "the good copy");
    EXPECT_EQ(CGlobal::extractZip(path("damaged.zip"), path("out")), 1);
    // The damage lies halfway through the data, yet the old file is intact, so an entry must not
    // be unpacked straight over it. The listing, hidden files included, shows that no partial file
    // remains either.
    EXPECT_EQ(orvtest::readTextFile(path("out/component.bin")), QByteArray("the good copy"));
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files | QDir::Hidden), QStringList{"component.bin"});
    // An entry name is text in the message, never a place holder.
    ASSERT_TRUE(writeZip(path("named.zip"), {{"a%1.bin", QByteArray(300000, 'a')}}));
    bytes = orvtest::readTextFile(path("named.zip"));
    // The local header takes 30 bytes and the name 7, so the data begin at offset 37 and offset 45
    // is well within them.
    bytes[45] = char(bytes[45] ^ 0x55);  // inside the deflated data
    ASSERT_TRUE(orvtest::writeTextFile(path("named.zip"), bytes));
    EXPECT_EQ(CGlobal::extractZip(path("named.zip"), path("out")), 1);
    EXPECT_TRUE(orvtest::programLog().contains("bytes are read from a%1.bin whereas actual file size is 300000"));

    // Cut short.
    ASSERT_TRUE(orvtest::writeTextFile(path("short.zip"), orvtest::readTextFile(path("good.zip")).left(1000)));
    QString why;
    // Cutting at 1000 bytes loses the central directory at the end, so the archive does not open
    // at all and no entry is reached.
    EXPECT_EQ(CGlobal::extractZip(path("short.zip"), path("out"), &why), 1);
    EXPECT_EQ(why, QStringLiteral("Unable to open the zip file %1").arg(path("short.zip")));
    EXPECT_EQ(orvtest::readTextFile(path("out/component.bin")), QByteArray("the good copy"));

    orvtest::writeTextFile(path("notazip.zip"), "plain text");
    EXPECT_EQ(CGlobal::extractZip(path("notazip.zip"), path("out")), 1);
    EXPECT_EQ(CGlobal::extractZip(path("missing.zip"), path("out")), 1);
    EXPECT_TRUE(orvtest::programLog().contains("Unable to open the zip file " + path("notazip.zip")));
}

TEST_F(Zip, AFileInTheWayOfADirectoryFails)
{
    ASSERT_TRUE(writeZip(path("a.zip"), {{"dir/", ""}, {"dir/file.txt", "x"}}));
    orvtest::writeTextFile(path("out/dir"), "a file named like the directory");
    EXPECT_EQ(CGlobal::extractZip(path("a.zip"), path("out")), 1);
    EXPECT_TRUE(orvtest::programLog().contains("Failed to create sub directory [dir] inside " + path("out")));
}

// A link planted under the target is never written through, wherever it
// lies on the entry's path; a link at the entry's own name is replaced by
// the file, and what it pointed to stays as it was.
TEST_F(Zip, PlantedLinksAreNeverFollowed)
{
    struct Case {
        const char* link;  // under the target
        const char* entry;
        int rc;
    };
    const QList<Case> cases = {
        {"link", "link/evil", 1}, {"sub/link", "sub/link/evil", 1}, {"link", "link/deeper/evil", 1},
        {"link", "link/", 1},     {"link", "link/inner/", 1},       {"evil", "evil", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const QString outside = path("outside");
        const QString out = path("out");
        QDir(out).removeRecursively();
        QDir(outside).removeRecursively();
        ASSERT_TRUE(orvtest::writeTextFile(outside + "/evil", "untouched"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(out + "/" + c.link).absolutePath()));
        // An entry below the link needs it to lead to a directory. The bare evil needs it to lead
        // to a file, which a write through the link would change.
        const QString pointsTo =
            QString(c.entry).endsWith("/") || QString(c.entry).contains('/') ? outside : outside + "/evil";
        ASSERT_TRUE(QFile::link(pointsTo, out + "/" + c.link));
        QFile::remove(path("links.zip"));
        ASSERT_TRUE(writeZip(path("links.zip"), {{c.entry, "evil"}}));

        EXPECT_EQ(CGlobal::extractZip(path("links.zip"), out), c.rc);
        // Comparing the whole outside tree also catches a new file such as deeper/evil, not just a
        // change to the old one.
        EXPECT_EQ(tree(outside), (QMap<QString, QByteArray>{{"evil", "untouched"}}));
        if (c.rc == 0) {
            EXPECT_FALSE(QFileInfo(out + "/" + c.link).isSymLink());
            EXPECT_EQ(orvtest::readTextFile(out + "/" + c.entry), QByteArray("evil"));
        } else {
            EXPECT_TRUE(orvtest::programLog().contains("passes through a link inside " + out));
        }
    }
}
