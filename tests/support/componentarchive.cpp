/*
 * Builds zip archives in memory as a list of named entries and turns them into a file or bytes on
 * request. The add methods append to the list and return the object, so calls can be chained; a
 * nested archive is turned into bytes and added like any plain file. Entries are written in the
 * order they were added. The packages inside are shell scripts generated here, which depend on the
 * tests' shared shell helper at the source directory's path.
 */
#include "componentarchive.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <zip.h>

namespace orvtest {

namespace {

// One word of sh, whatever it holds.
QByteArray shellQuoted(const QString& text)
{
    // Each single quote closes the word, adds an escaped quote and opens the word again, so it's
    // becomes 'it'\''s'.
    return "'" + text.toUtf8().replace("'", "'\\''") + "'";
}

bool writeZipFile(const QString& path, const QList<QPair<QString, QByteArray>>& entries)
{
    zipFile zf = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zf)
        return false;
    for (const auto& e : entries) {
        zip_fileinfo info{};
        const QByteArray name = e.first.toUtf8();
        if (zipOpenNewFileInZip64(zf, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 1) !=
                ZIP_OK ||
            zipWriteInFileInZip(zf, e.second.constData(), unsigned(e.second.size())) != ZIP_OK ||
            zipCloseFileInZip(zf) != ZIP_OK) {
            // The archive is closed on this path too, to free its handle; the partly written file
            // stays on disk.
            zipClose(zf, nullptr);
            return false;
        }
    }
    return zipClose(zf, nullptr) == ZIP_OK;
}

const QByteArray kIndex = "<vendorList>\n  <vendor><name>Orvane</name></vendor>\n</vendorList>\n";

}  // namespace

ComponentArchive& ComponentArchive::add(const QString& name, const QByteArray& content)
{
    m_entries << Entry{name, content};
    return *this;
}

ComponentArchive& ComponentArchive::add(const QString& name, const ComponentArchive& nested)
{
    // The nested archive is turned into bytes now, so entries added to it later do not show up
    // here.
    return add(name, nested.bytes());
}

ComponentArchive& ComponentArchive::addFirmware(const QString& bundleName)
{
    return add(bundleName, firmware(bundleName));
}

ComponentArchive& ComponentArchive::addVmexe(const QString& fileName)
{
    return add(fileName, packageScript(fileName, fileName));
}

ComponentArchive& ComponentArchive::addDepot(const QString& name)
{
    return add(name, depot());
}

ComponentArchive ComponentArchive::firmware(const QString& bundleName)
{
    // Each bundle journals under the same name, Execute_Component, while its answers are looked up
    // by bundle name. That lets a test give two bundles different answers.
    return ComponentArchive()
        .add(QStringLiteral("index.xml"), kIndex)
        .add(QStringLiteral("Execute_Component"), packageScript(QStringLiteral("Execute_Component"), bundleName))
        .add(QStringLiteral("payload/firmware.bin"), QByteArray(4096, '\x5a'))
        .add(QStringLiteral("payload/.manifest"), "firmware.bin\n");
}

ComponentArchive ComponentArchive::depot()
{
    return ComponentArchive()
        .add(QStringLiteral("index.xml"), kIndex)
        .add(QStringLiteral("vib20/orvnic/ORV_bootbank_orvnic_1.2.4.vib"), QByteArray(2048, '\x11'));
}

QByteArray ComponentArchive::packageScript(const QString& journalName, const QString& answerName)
{
    // The full path is written into the script, so it finds the helper from whatever working
    // directory it is started in.
    const QByteArray common = shellQuoted(sourceDir() + QStringLiteral("/tests/platform/bin/fakecommon.sh"));
    // The variable stands in double quotes, so the shell fills it in when the script runs; the
    // name after it is quoted separately and taken literally.
    const QByteArray answers = "\"$ORV_FAKE_DIR/packages/\"" + shellQuoted(answerName);
    return "#!/bin/sh\n"
           "# A stand-in package of the tests (tests/support/componentarchive.h).\n"
           ". " +
           common + "\nfake_journal " + shellQuoted(journalName) + " \"$(pwd)\" \"$@\"\nfake_replay_numbered " +
           answers + " \"$@\"\nmkdir -p /var/mrd\nprintf 'Installed %s\\n' " + shellQuoted(answerName) +
           " >> /var/mrd/Component.log\nexit 0\n";
}

QByteArray ComponentArchive::bytes() const
{
    // The scratch folder goes away on return, so the file is read back before that. A failed write
    // gives an empty array.
    QTemporaryDir scratch;
    const QString path = scratch.path() + QStringLiteral("/archive.zip");
    return write(path) ? readTextFile(path) : QByteArray();
}

bool ComponentArchive::write(const QString& path) const
{
    // The outcome is not checked here: a folder that could not be made shows up as a failed open
    // in writeZipFile.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    QList<QPair<QString, QByteArray>> entries;
    for (const Entry& e : m_entries)
        entries << qMakePair(e.name, e.content);
    return writeZipFile(path, entries);
}

}  // namespace orvtest
