// The maker's package-signing keys: the list knownkeys.txt and the key files
// of the key directory, their import into rpm's key ring, the record file of
// the key packages seen imported, and the import of a folder of keys.
#include "media/securityutilitylinux.h"
#include "orv/fixedpaths.h"
#include "orv/globalfiles.h"
#include "orv/globalprocess.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"
#include "orv/packageverificationconstants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Read from the key directory; each usable line gives one key as identifier and release, and the
// key file's own name is derived from the identifier.
const QString kKnownKeysList = QStringLiteral("knownkeys.txt");
constexpr int kRpmTimeoutMs = 300000;

// Made on use: the constants of other sources are built in no fixed order.
QString recordFile()
{
    // The constant is joined to the directory as it stands, with no separator added between the
    // two.
    return QString::fromLatin1(FixedPaths::kInstallRootDir) + kGpgImportKeysFile;
}

// For log lines only: the arguments are joined with blanks and not quoted, so a path that holds a
// blank can no longer be told from two arguments. The runs themselves get the argument list.
QString commandText(const QString& program, const QStringList& arguments)
{
    return (QStringList{program} + arguments).join(QLatin1Char(' '));
}

// Start and time-out of a query or import, as the log tells them.
bool ranToItsEnd(const ProgramRun& run, const QString& command)
{
    // Says nothing about the exit code. A caller that needs a successful run must also test
    // succeeded(), as the import in importKnownKeys() does after this check.
    if (!run.started) {
        ORV_LOG_ERROR(QStringLiteral("Process start failed with command : %1").arg(command));
        return false;
    }
    if (run.timedOut) {
        ORV_LOG_ERROR(QStringLiteral("RPM query [%1] timed out").arg(command));
        return false;
    }
    return true;
}

}  // namespace

QString CSecurityUtilityLinux::KnownKey::packageName() const
{
    // Builds the name under which rpm lists an imported key, so it can be compared with the
    // record's entries. Identifier 0a1b2c3d and release 5e6f7a8b end the name as
    // "-0a1b2c3d-5e6f7a8b", in lower case because knownKeys() stores both parts that way.
    return kGpgPubkeyPackage + QLatin1Char('-') + identifier + QLatin1Char('-') + release;
}

QString CSecurityUtilityLinux::KnownKey::fileName() const
{
    // Key files carry the identifier in upper case, while the key itself holds it in lower case:
    // 0a1b2c3d is looked up as "0A1B2C3D.pub". On a case-sensitive file system a file named
    // otherwise is not found.
    return identifier.toUpper() + QStringLiteral(".pub");
}

// Reads the list anew on each call. An empty result means either that the list could not be read
// or that no line of it was usable; callers treat both as "no key is known".
QList<CSecurityUtilityLinux::KnownKey> CSecurityUtilityLinux::knownKeys()
{
    QList<KnownKey> keys;
    QString text;
    if (!keyDirectoryUsable() || !CGlobal::readFileText(text, keyFile(kKnownKeysList))) {
        ORV_LOG_ERROR(QStringLiteral("The package-signing keys cannot be read from %1").arg(keyFile(kKnownKeysList)));
        return keys;
    }
    // The whole trimmed line must be two groups of eight hex digits with white space between them.
    // A longer key identifier, a remark or a third column makes the line fail, and it is then
    // skipped with a warning while the other lines still count.
    static const QRegularExpression keyLine(QStringLiteral("^([0-9a-fA-F]{8})\\s+([0-9a-fA-F]{8})$"));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        const QRegularExpressionMatch match = keyLine.match(trimmed);
        if (!match.hasMatch()) {
            ORV_LOG_WARN(QStringLiteral("A line of %1 names no key identifier and release: %2")
                             .arg(kKnownKeysList, trimmed.left(80)));
            continue;
        }
        // Lower case here is what lets later plain comparisons work: the search in rpm's listing,
        // the entries of the record file and the signer identifiers are all compared with case
        // mattering.
        keys.append(KnownKey{match.captured(1).toLower(), match.captured(2).toLower()});
    }
    return keys;
}

// Compares the known keys with rpm's key ring and imports just the missing ones in a single rpm
// run. Returns 0 when nothing is missing or the import succeeded, and 1 otherwise. It does not
// write the record file; getKnownKeyPackages() adds the known keys there.
int CSecurityUtilityLinux::importKnownKeys()
{
    ORV_LOG_DEBUG(QStringLiteral("Import the known keys"));
    const QList<KnownKey> keys = knownKeys();
    if (keys.isEmpty()) {
        ORV_LOG_ERROR(QStringLiteral("No package-signing key is known: nothing can be imported."));
        return 1;
    }
    const QStringList query{kRpmQueryOption, kGpgPubkeyPackage};
    const QString queryText = commandText(kRpmCommand, query);
    ORV_LOG_DEBUG(QStringLiteral("command : [%1]").arg(queryText));
    QByteArray output;
    QByteArray errors;
    if (!ranToItsEnd(runTool(QString(), kRpmCommand, query, output, errors, kRpmTimeoutMs), queryText))
        return 1;
    // A key ring without key packages exits non-zero and matches nothing.
    const QString listed = QString::fromLocal8Bit(output + '\n' + errors).simplified();
    ORV_LOG_DEBUG(QStringLiteral("command : [%1] output : [%2]").arg(queryText, listed));
    QStringList missing;
    QStringList files;
    for (const KnownKey& key : keys) {
        // Only the identifier has to agree; any eight letters or digits pass as the release. A key
        // installed with another release than the list names therefore counts as present and is
        // not imported again.
        const QRegularExpression present(kGpgPubkeyPackage + QLatin1Char('-') + key.identifier +
                                         QStringLiteral("-[a-zA-Z0-9]{8}"));
        if (present.match(listed).hasMatch())
            continue;
        missing.append(key.fileName());
        files.append(keyFile(key.fileName()));
    }
    // A second call after a successful import ends here, since each identifier is then found in
    // the listing.
    if (missing.isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("All needed Keys are installed on the system, import not required."));
        return 0;
    }
    ORV_LOG_INFO(QStringLiteral("Keys [%1] are not installed on the system, will be imported.")
                     .arg(missing.join(QStringLiteral(", "))));
    // rpm takes the key files where they are; a missing one imports nothing.
    for (const QString& file : files) {
        if (!QFileInfo(file).isFile()) {
            ORV_LOG_ERROR(QStringLiteral("The key file [%1] is not in the key directory").arg(file));
            return 1;
        }
    }
    const QStringList import = QStringList{kRpmImportOption} + files;
    const QString importText = commandText(kRpmCommand, import);
    ORV_LOG_DEBUG(QStringLiteral("command : [%1]").arg(importText));
    const ProgramRun run = runTool(QString(), kRpmCommand, import, output, errors, kRpmTimeoutMs);
    if (!ranToItsEnd(run, importText))
        return 1;
    // Unlike the query above, the import is judged by its exit code as well, because here a
    // non-zero exit means that a key was not taken.
    if (!succeeded(run)) {
        ORV_LOG_ERROR(QStringLiteral("command : [%1] failed with output : [%2]")
                          .arg(importText, QString::fromLocal8Bit(output + '\n' + errors).simplified()));
        return 1;
    }
    return 0;
}

// Gives the package names whose keys are accepted as signers: the record file's entries plus the
// known keys not yet recorded, which are also written to the file on the way. Reading it can
// therefore change the file. An unreadable or unsafe record gives an empty list, even when known
// keys exist.
QStringList CSecurityUtilityLinux::getKnownKeyPackages()
{
    QString text;
    // Whoever could change the record would choose whose keys pass.
    if (!CGlobal::isSafePath(recordFile()) || !CGlobal::readFileText(text, recordFile())) {
        ORV_LOG_INFO(QStringLiteral("Reading Contents from GPG file:%1 failed").arg(kGpgImportKeysFile));
        return QStringList();
    }
    // Each entry is written with a semicolon after it, so "a;b;" splits into "a", "b" and an empty
    // last entry. The list of a readable record is thus never empty, and callers must not look up
    // an empty name in it.
    QStringList entries = text.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    for (const KnownKey& key : knownKeys()) {
        if (entries.contains(key.packageName()))
            continue;
        entries.append(key.packageName());
        // The result is not used: when the write fails, the key still counts for this call, and
        // the next call tries to record it again.
        addKnownKeyPackage(key.packageName());
    }
    return entries;
}

// Adds one entry by reading the whole record and writing it anew: "a;" with entry "b" becomes
// "a;b;". A missing record starts with this entry alone. There is no test for duplicates; a
// repeated entry changes no lookup, as these only ask whether the list contains a name.
bool CSecurityUtilityLinux::addKnownKeyPackage(const QString& entry)
{
    QByteArray content;
    if (QFileInfo::exists(recordFile())) {
        QFile record(recordFile());
        // An existing record that is unsafe or unreadable ends the call before the write. Going on
        // with empty content would replace all earlier entries by the new one.
        if (!CGlobal::isSafePath(recordFile()) || !record.open(QIODevice::ReadOnly))
            return false;
        content = record.readAll();
    }
    return CGlobal::writeNewFile(recordFile(), content + entry.toLatin1() + ';', 0600);
}

// Lists the archive first and extracts it only if every entry is acceptable, so one bad entry
// keeps the whole archive packed. Failures are only logged: the caller goes on with whatever key
// files lie in the folder.
void CSecurityUtilityLinux::unpackKeyArchive(const QString& folder, const QString& archive)
{
    const QString path = folder + QLatin1Char('/') + archive;
    QByteArray listing;
    QByteArray errors;
    // A colon in the name is never a remote host.
    const ProgramRun listed =
        runTool(folder, kTarCommand, {QStringLiteral("-tvf"), path, QStringLiteral("--force-local")}, listing, errors,
                kRpmTimeoutMs);
    // A line: the type and mode, owner, size, date, time and the name.
    static const QRegularExpression entry(
        QStringLiteral("^([-dlhcbps])\\S*\\s+\\S+\\s+\\d+(?:,\\s*\\d+)?\\s+\\S+\\s+\\S+\\s(.+)$"));
    // Text and flag in one: empty means nothing speaks against unpacking. A failed listing sets it
    // before the loop, which then stops at its first line.
    QString refusal = succeeded(listed) ? QString() : QStringLiteral("a listing that tar cannot give");
    for (const QString& line : QString::fromLocal8Bit(listing).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = entry.match(line);
        const QString type = match.captured(1);
        const QString name = match.captured(2);
        if (!refusal.isEmpty())
            break;
        // Links and devices are refused, since a link unpacked early could lead a later entry out
        // of the folder. A line the pattern cannot read is refused too. The name test below works
        // on whole path parts: "a/../b" is refused, while "key..pub" is not.
        if (!match.hasMatch() || (type != QLatin1String("-") && type != QLatin1String("d")))
            refusal = QStringLiteral("an entry that is no file or folder: %1").arg(line);
        else if (name.startsWith(QLatin1Char('/')))
            refusal = QStringLiteral("an absolute name: %1").arg(name);
        else if (name.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            refusal = QStringLiteral("a name that leads out of the folder: %1").arg(name);
    }
    if (!refusal.isEmpty()) {
        ORV_LOG_ERROR(QStringLiteral("The archive %1 is not unpacked: it holds %2").arg(archive, refusal));
        return;
    }
    QByteArray unpacked;
    // Run by root, tar would by default give the files the owners named in the archive;
    // --no-same-owner makes them belong to the user who unpacks.
    const ProgramRun run = runTool(
        folder, kTarCommand,
        {kTarExtractOptions, path, kTarTouchOption, QStringLiteral("--no-same-owner"), QStringLiteral("--force-local")},
        unpacked, errors, kRpmTimeoutMs);
    if (succeeded(run))
        ORV_LOG_INFO(QStringLiteral("Successfully unzipped the %1 file").arg(archive));
    else
        ORV_LOG_ERROR(
            QStringLiteral("Failed to open the TAR file to access the public keys. Verification of components "
                           "might fail."));
}

// Finds installed packages whose line in rpm's full listing contains keyName, with case mattering,
// and joins them with blanks. Two hits give one text of two names, which is then recorded and
// compared as one entry. Empty means no hit or a failed query.
QString CSecurityUtilityLinux::installedPackagesNamed(const QString& keyName)
{
    const QStringList query{QStringLiteral("-qa")};
    QByteArray output;
    QByteArray errors;
    QStringList matching;
    if (succeeded(runTool(QString(), kRpmCommand, query, output, errors, kRpmTimeoutMs))) {
        for (const QString& line : QString::fromLocal8Bit(output).split(QLatin1Char('\n'))) {
            // The test for an empty name is needed because every text contains the empty one, and
            // all installed packages would match.
            if (!keyName.isEmpty() && line.contains(keyName))
                matching.append(line.trimmed());
        }
    }
    if (matching.isEmpty())
        ORV_LOG_ERROR(QStringLiteral("The command [%1] did not run correctly.")
                          .arg(commandText(kRpmCommand, query) + QStringLiteral(", looking for ") + keyName));
    return matching.join(QLatin1Char(' '));
}

int CSecurityUtilityLinux::importPublicKeyArchive(const QString& directory)
{
    return importKeysFromTarball(directory);
}

// Unpacks the archives of a folder, drops the keys already installed and recorded, and imports the
// rest one by one. Returns 0 when at least one key was imported or none was new, and 1 when the
// folder is unusable, holds no key file or no import succeeded.
int CSecurityUtilityLinux::importKeysFromTarball(const QString& location)
{
    // An empty location would turn into the current directory here, so the test below asks for
    // location itself and not only for folder.
    const QString folder = QDir::cleanPath(QDir(location).absolutePath());
    QString why;
    // Root unpacks and imports there: nobody else may have placed anything.
    if (location.isEmpty() || !CGlobal::isSafePath(folder, &why) || !QFileInfo(folder).isDir()) {
        ORV_LOG_ERROR(QStringLiteral("The key folder %1 cannot be used: %2")
                          .arg(folder, why.isEmpty() ? QStringLiteral("it is not a folder") : why));
        ORV_LOG_WARN(QStringLiteral("No Keys to import. Verification of components might have a problem."));
        return 1;
    }
    const QDir dir(folder);
    // Links are left out, so an archive or key file is one that really lies in the checked folder.
    const QDir::Filters plainFiles = QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot;
    const QStringList archives =
        dir.entryList({QStringLiteral("*.gz"), QStringLiteral("*.GZ")}, plainFiles, QDir::Name | QDir::IgnoreCase);
    if (archives.isEmpty())
        ORV_LOG_INFO(
            QStringLiteral("No collection of public keys found. Trying to update all individual keys available "
                           "in the location."));
    for (const QString& archive : archives)
        unpackKeyArchive(folder, archive);
    // Listed only after the unpacking, so that keys from the archives are included. Only the
    // folder itself is searched: a key that an archive puts into a subfolder is not found.
    QStringList keyFiles =
        dir.entryList({QStringLiteral("*.pub"), QStringLiteral("*.PUB")}, plainFiles, QDir::Name | QDir::IgnoreCase);
    if (keyFiles.isEmpty()) {
        ORV_LOG_WARN(QStringLiteral("No Keys to import. Verification of components might have a problem."));
        return 1;
    }
    const auto keyNameOf = [](QString file) { return file.remove(QStringLiteral(".pub")).toLower(); };
    const QStringList known = getKnownKeyPackages();
    if (!known.isEmpty()) {
        // Runs over a copy, because the body removes names from keyFiles.
        for (const QString& file : QStringList(keyFiles)) {
            const QString installed = installedPackagesNamed(keyNameOf(file));
            // Both conditions are needed: a key that is installed but not recorded stays in the
            // list, so that it is imported again and then recorded. The test for empty text
            // matters because the known list can hold an empty entry.
            if (!installed.isEmpty() && known.contains(installed)) {
                keyFiles.removeAll(file);
                ORV_LOG_INFO(QStringLiteral("Removed the key=[%1] from the list").arg(file));
            }
        }
    }
    if (keyFiles.isEmpty()) {
        ORV_LOG_WARN(QStringLiteral("Found no new keys to import from the input set of public keys"));
        return 0;
    }
    // One success is enough for 0; a key that fails is logged and the loop goes on with the next.
    int result = 1;
    for (const QString& file : keyFiles) {
        QByteArray output;
        QByteArray errors;
        if (!succeeded(runTool(QString(), kRpmCommand, {kRpmImportOption, dir.filePath(file)}, output, errors,
                               kRpmTimeoutMs))) {
            ORV_LOG_WARN(QStringLiteral("Failed to import the public key=[%1]. Verification of components might have a "
                                        "problem.")
                             .arg(file));
            continue;
        }
        ORV_LOG_INFO(QStringLiteral("Import of public key=[%1] has succeeded. Can proceed onto RPM verification using "
                                    "updated public keys.")
                         .arg(file));
        result = 0;
        // Asked again after the import because the file name gives only the identifier, while the
        // record needs the full package name with its release. A failure from here on leaves the
        // result at 0.
        const QString installed = installedPackagesNamed(keyNameOf(file));
        if (installed.isEmpty())
            continue;
        if (addKnownKeyPackage(installed))
            ORV_LOG_INFO(QStringLiteral("Successfully written key=[%1] into GPG key file").arg(installed));
        else
            ORV_LOG_WARN(QStringLiteral("Failed to write the key=[%1] into GPG key file").arg(installed));
    }
    return result;
}
