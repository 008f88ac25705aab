/*
 * Checks the update engine's files in a staging directory against SHA-512 hashes and gives 0 only
 * when they match. verifyDqmFiles picks one of three routes by what is staged: a signed aggregate
 * list compared file by file, a signed single hash taken over the digests of the engine's files,
 * or a checksum list from the key directory chosen by version. The two signed routes check the
 * signature before they read the hash file. The version route passes the staging directory on
 * through m_stagingDirectory, so that must be set before its helpers run. sha512sum runs inside
 * the staging directory, which is why the names handed to it are relative.
 */
#include "media/securityutilitylinux.h"

#include "orv/fixedpaths.h"
#include "orv/globalcrypto.h"
#include "orv/globalfiles.h"
#include "orv/globalprocess.h"
#include "orv/globalsafepath.h"
#include "orv/globalstaging.h"
#include "orv/log.h"
#include "orv/messagecodes.h"
#include "orv/packageverificationconstants.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>

namespace {

const QString kSha512Sum = QStringLiteral("sha512sum");
const QString kAggregateList = QStringLiteral("dqm_aggr_linux64.hash");
const QString kAggregateSignature = QStringLiteral("dqm_aggr_linux64.compsig");
const QString kSingleHash = QStringLiteral("dqm_linux64.hash");
const QString kSingleHashSignature = QStringLiteral("dqm_linux64.compsig");
const QString kComputedHash = QStringLiteral("orv-dqm.hash");
// SubjectPublicKeyInfo: the aggregate list and engines from 800 on; PKCS#1:
// older engines.
const QString kNewKey = QStringLiteral("NEWVMO5.pem");
const QString kOldKey = QStringLiteral("VMO5.rsa");

// The engine's files in the order that its hash lists use.
const QStringList kNewNaming{QStringLiteral("gatherlogs.sh"),          QStringLiteral("x64/zqoncfg"),
                             QStringLiteral("x64/dqm_bin_x64"),        QStringLiteral("x64/dqm_service_x64"),
                             QStringLiteral("x64/dqm_drop_table_x64"), QStringLiteral("x64/libzqoncfg64.so"),
                             QStringLiteral("x64/dqm_migration_x64")};
// Same order as kNewNaming. Names and order both go into the text that verifyHashFiles hashes a
// second time, so renaming or reordering an entry changes the result even when the files are
// unchanged.
const QStringList kOldNaming{QStringLiteral("gatherlogs.sh"),
                             QStringLiteral("x64/zqoncfg"),
                             QStringLiteral("x64/zqdqm_bin_x64"),
                             QStringLiteral("x64/zqdqm_service_x64"),
                             QStringLiteral("x64/zqdqm_drop_table_x64"),
                             QStringLiteral("x64/libzqoncfg64.so"),
                             QStringLiteral("x64/zqdqm_migration_x64")};

// One digest of an engine file; a list check of a whole version.
constexpr int kDigestTimeoutMs = 30000;
// Five minutes, because one run here reads all the files of a version; kDigestTimeoutMs gives 30
// seconds to a run that reads a single file.
constexpr int kListCheckTimeoutMs = 300000;
// A hash list names each of the engine's files once, a key file holds one
// key: far below this.
constexpr qint64 kMaxListBytes = 4 * 1024 * 1024;

QString inFolder(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

// The lines of a hash list as sha512sum writes them: digest, blanks (and a
// "*" for binary mode), path. Paths that leave the folder are left out.
QList<QPair<QString, QString>> listEntries(const QString& listText)
{
    // Duplicates are kept, in list order; listedDigest then takes the first of them.
    QList<QPair<QString, QString>> entries;
    for (const QString& line : listText.split(QLatin1Char('\n'))) {
        const int blank = line.indexOf(QLatin1Char(' '));
        // Drops lines without a blank (-1), which covers the empty piece after the last line feed,
        // and lines that begin with one (0), which carry no digest.
        if (blank <= 0)
            continue;
        // For "ab12  *x64/zqoncfg" the blank is at 4; the rest trims to "*x64/zqoncfg", and the
        // next step takes off the star. Trimming also removes a carriage return at the line's end.
        QString path = line.mid(blank).trimmed();
        if (path.startsWith(QLatin1Char('*')))
            path.remove(0, 1);
        // The path is compared piece by piece, so "x64/../a" is dropped while a name such as
        // "a..b" stays.
        if (path.isEmpty() || path.startsWith(QLatin1Char('/')) ||
            path.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            continue;
        entries.append({path, line.left(blank)});
    }
    return entries;
}

QStringList listedPaths(const QString& listText)
{
    QStringList paths;
    for (const auto& entry : listEntries(listText))
        paths.append(entry.first);
    return paths;
}

QString listedDigest(const QString& listText, const QString& path)
{
    // An exact, case-sensitive match on the whole path, unlike splitCommandOutput. An unlisted
    // path gives an empty string, which the caller must treat as a failure.
    for (const auto& entry : listEntries(listText))
        if (entry.first == path)
            return entry.second;
    return QString();
}

// The staged files of the engine's folder (links included) that the list
// does not name.
QStringList unlistedEngineFiles(const QString& stagingDirectory, const QString& listText)
{
    const QStringList listed = listedPaths(listText);
    QStringList unlisted;
    // System and Hidden bring in dot files and entries that are not regular files, such as broken
    // links, which a plain file listing would pass over.
    QDirIterator it(inFolder(stagingDirectory, QStringLiteral("x64")), QDir::Files | QDir::System | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Cuts the path down to the form the list uses: with "/stage" (6 characters),
        // "/stage/x64/zqoncfg" from position 7 is "x64/zqoncfg".
        const QString path = it.next().mid(stagingDirectory.size() + 1);
        if (!listed.contains(path))
            unlisted.append(path);
    }
    // Directory iteration has no fixed order; sorting keeps the caller's warnings in the same
    // order from run to run.
    unlisted.sort();
    return unlisted;
}

// What sha512sum prints for its standard input: the digest, two blanks, "-".
QByteArray sha512sumOfInput(const QByteArray& input)
{
    return QCryptographicHash::hash(input, QCryptographicHash::Sha512).toHex() + "  -\n";
}

}  // namespace

QString CSecurityUtilityLinux::keyFile(const QString& name)
{
    return inFolder(QString::fromLatin1(FixedPaths::kKeyDir), name);
}

bool CSecurityUtilityLinux::keyDirectoryUsable()
{
    const QString directory = QString::fromLatin1(FixedPaths::kKeyDir);
    QString why;
    if (CGlobal::isSafePath(directory, &why) && QFileInfo(directory).isDir())
        return true;
    // The reason is empty when the path itself passed the check but is no folder, hence the
    // substitute text.
    ORV_LOG_ERROR(QStringLiteral("The key directory %1 cannot be used: %2. Verification will fail.")
                      .arg(directory, why.isEmpty() ? QStringLiteral("it is not a folder") : why));
    return false;
}

bool CSecurityUtilityLinux::copyKeyFile(const QString& name, const QString& folder)
{
    QByteArray bytes;
    // Reading is capped at kMaxListBytes (4 MiB), so an oversized file in the key directory counts
    // as a failed copy.
    if (!CGlobal::readBoundedFile(keyFile(name), kMaxListBytes, bytes))
        return false;
    return CGlobal::writeNewFile(inFolder(folder, name), bytes, 0644);
}

bool CSecurityUtilityLinux::stagingDirectoryUsable(const QString& stagingDirectory)
{
    if (CGlobal::checkStagingDirectory(stagingDirectory, false))
        return true;
    ORV_LOG_ERROR(QStringLiteral("The staging directory %1 is not verified.").arg(stagingDirectory));
    return false;
}

ProgramRun CSecurityUtilityLinux::runTool(const QString& workingDirectory, const QString& program,
                                          const QStringList& arguments, QByteArray& output, QByteArray& errors,
                                          int timeoutMs, const QString& inputPath)
{
    // The input path comes before the output buffers here but last in runTool, where it can be
    // left out.
    return CGlobal::runProgramForOutput(workingDirectory, program, arguments, inputPath, output, errors, timeoutMs);
}

bool CSecurityUtilityLinux::succeeded(const ProgramRun& run)
{
    // The exit status means something only after a normal exit, so a run that never started, timed
    // out or crashed is ruled out first.
    return run.started && !run.timedOut && run.exitedNormally && run.exitStatus == 0;
}

bool CSecurityUtilityLinux::listIsSigned(const QString& stagingDirectory, const QString& list, const QString& signature,
                                         const QString& key, bool subjectPublicKeyInfo)
{
    if (!keyDirectoryUsable())
        return false;
    // The result is not needed for the verdict: the signature check below takes the key from the
    // key directory, so a failed copy changes nothing.
    copyKeyFile(key, stagingDirectory);
    return CGlobal::verifyHasSignature(inFolder(stagingDirectory, list), inFolder(stagingDirectory, signature),
                                       keyFile(key), subjectPublicKeyInfo);
}

int CSecurityUtilityLinux::verifyDqmFiles(const QString& stagingDirectory)
{
    if (!stagingDirectoryUsable(stagingDirectory))
        return 1;
    // The first list found decides alone. When an aggregate list is staged and fails, the result
    // is 1 and neither the single hash nor the version list is tried.
    if (QFileInfo::exists(inFolder(stagingDirectory, kAggregateList)))
        return verifyAggregateHashFiles(stagingDirectory);
    if (QFileInfo::exists(inFolder(stagingDirectory, kSingleHash)))
        return verifyHashFiles(stagingDirectory);
    const QStringList buildFiles = QDir(stagingDirectory)
                                       .entryList({QStringLiteral("*dqm*_b*.txt")}, QDir::Files | QDir::NoDotAndDotDot,
                                                  QDir::Name | QDir::IgnoreCase);
    // Must come before parseDqmBuildFileName, which logs this directory, and before
    // verifyVersionHash, which runs sha512sum in it.
    m_stagingDirectory = stagingDirectory;
    const QStringList versions = parseDqmBuildFileName(buildFiles);
    if (versions.isEmpty()) {
        ORV_LOG_ERROR(QStringLiteral("The ZQDQM version cannot be determined at stagingDirectory=[%1]. Staging will "
                                     "fail.")
                          .arg(m_stagingDirectory));
        return 1;
    }
    return verifyDqmFilesForVersion(versions);
}

int CSecurityUtilityLinux::verifyAggregateHashFiles(QString stagingDirectory)
{
    // Signature first: the digests in the list count for nothing until the list itself is known to
    // be signed.
    if (!listIsSigned(stagingDirectory, kAggregateList, kAggregateSignature, kNewKey, true))
        return 1;
    // Staged copies are never links: one there was planted.
    QString listText;
    QString why;
    if (!CGlobal::readFileText(listText, inFolder(stagingDirectory, kAggregateList), kMaxListBytes, &why, false)) {
        ORV_LOG_ERROR(QStringLiteral("Unable to read the file %1: %2").arg(kAggregateList, why));
        return 1;
    }
    // The engine's own files, then every other staged file the signed list
    // names: the controller tool and the host-channel driver run with it.
    QStringList paths = kNewNaming;
    // The engine's seven names stay in paths whether staged or not, so a missing one makes
    // sha512sum fail and the check with it. Other listed files are added only when they are
    // staged; an absent one is no failure.
    for (const QString& path : listedPaths(listText))
        if (!paths.contains(path) && QFileInfo(inFolder(stagingDirectory, path)).isFile())
            paths.append(path);
    // Only logged: a file the list does not name has no digest to compare with and does not change
    // the result.
    for (const QString& path : unlistedEngineFiles(stagingDirectory, listText))
        ORV_LOG_WARN(QStringLiteral("%1 is not in the signed hash list %2").arg(path, kAggregateList));
    for (const QString& path : paths) {
        QByteArray output;
        QByteArray errors;
        if (!succeeded(runTool(stagingDirectory, kSha512Sum, {path}, output, errors, kDigestTimeoutMs)) ||
            output.isEmpty()) {
            ORV_LOG_ERROR(QStringLiteral("Unable to generate sha512sum hash for %1").arg(path));
            return 1;
        }
        // sha512sum prints "digest  path", so the part before the first blank is the digest.
        const QString computed = QString::fromLatin1(output.constData()).section(QLatin1Char(' '), 0, 0);
        // Engine names are looked up by containment, so a list line that writes "./x64/zqoncfg" is
        // found too. The other paths came from listEntries and are matched exactly.
        const QString expected =
            kNewNaming.contains(path) ? splitCommandOutput(listText, path) : listedDigest(listText, path);
        // Empty values are refused first, since two empty strings would compare as equal. Letter
        // case is ignored because hex digests may be written either way.
        if (computed.isEmpty() || expected.isEmpty() || computed.compare(expected, Qt::CaseInsensitive) != 0) {
            ORV_LOG_ERROR(QStringLiteral("Verification failed for %1").arg(path));
            ORV_LOG_INFO(QStringLiteral("Command output=%1").arg(computed));
            ORV_LOG_INFO(QStringLiteral("Checksum available in agg hash=%1").arg(expected));
            return 1;
        }
        ORV_LOG_INFO(QStringLiteral("Verification of %1 has succeeded").arg(path));
    }
    return 0;
}

int CSecurityUtilityLinux::verifyHashFiles(QString stagingDirectory)
{
    QStringList versions;
    // This one answer picks the key, its format and the file names together; mixing them would
    // fail the signature or the hash.
    const bool newer = CGlobal::readDQMVersion(stagingDirectory, versions) == MessageCode::kDqmDebrandedVersion;
    const QString key = newer ? kNewKey : kOldKey;
    const QStringList& files = newer ? kNewNaming : kOldNaming;
    if (!listIsSigned(stagingDirectory, kSingleHash, kSingleHashSignature, key, newer))
        return 1;
    // The engine's names as the maker hashed them, relative to the staging
    // directory; the second digest is taken here over the first's lines.
    QByteArray lines;
    QByteArray errors;
    // One run over all seven files, since the second digest covers its whole output; a missing
    // file gives a non-zero status and ends the check.
    if (!succeeded(runTool(stagingDirectory, kSha512Sum, files, lines, errors, kListCheckTimeoutMs)) ||
        lines.isEmpty()) {
        ORV_LOG_ERROR(QStringLiteral("Unable to generate orv-dqm.hash"));
        return 1;
    }
    // The runner trims; sha512sum ends its last line with one line feed.
    const QByteArray computed = sha512sumOfInput(lines + '\n');
    // The copy on disk is not read back for the comparison below, which uses the bytes in memory,
    // so a failed write is only a warning.
    if (!CGlobal::writeNewFile(inFolder(stagingDirectory, kComputedHash), computed, 0644))
        ORV_LOG_WARN(QStringLiteral("Unable to write %1").arg(kComputedHash));
    QString carried;
    QString why;
    if (!CGlobal::readFileText(carried, inFolder(stagingDirectory, kSingleHash), kMaxListBytes, &why, false)) {
        ORV_LOG_ERROR(QStringLiteral("Unable to read hash from %1: %2").arg(kSingleHash, why));
        return 1;
    }
    // The carried text must have the full form "digest  -", not just the digest. Trimming evens
    // out the final line feed; letter case counts here, unlike in the aggregate check.
    if (QString::fromLatin1(computed).trimmed() == carried.trimmed()) {
        ORV_LOG_INFO(QStringLiteral("Verification of dqm hash has succeeded"));
        return 0;
    }
    ORV_LOG_ERROR(
        QStringLiteral("Hash strings of DQM files in KPF did not match with the hash strings carried by ORV"));
    return 1;
}

QString CSecurityUtilityLinux::splitCommandOutput(const QString& text, const QString& key)
{
    // An empty key is contained in every line and would return the first line's digest for no file
    // at all.
    if (text.isEmpty() || key.isEmpty())
        return QString();
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.contains(key, Qt::CaseInsensitive))
            return line.section(QLatin1Char(' '), 0, 0);
    }
    return QString();
}

QStringList CSecurityUtilityLinux::parseDqmBuildFileName(const QStringList& fileNames)
{
    QStringList versions;
    for (const QString& name : fileNames) {
        if (!name.contains(QLatin1Char('_'))) {
            ORV_LOG_ERROR(QStringLiteral("The ZQDQM build filename is not correctly formatted at "
                                         "stagingDirectory=[%1]. Staging will fail.")
                              .arg(m_stagingDirectory));
            continue;
        }
        // "dqm810_b1.txt" gives "dqm810" before the first underscore, and splitting that at the
        // engine's name leaves an empty piece and "810". With no digits after the name the version
        // is an empty string, which verifyVersionHash refuses; without the name in that part there
        // is one piece and the file is skipped.
        const QStringList pieces = name.split(QLatin1Char('_')).first().split(kDqmName);
        if (pieces.size() >= 2)
            versions.append(pieces.at(1));
    }
    return versions;
}

int CSecurityUtilityLinux::verifyDqmFilesForVersion(const QStringList& versions)
{
    // Starts as a failure, so an empty list of versions can never pass.
    int result = 1;
    for (const QString& version : versions) {
        result = verifyVersionHash(version);
        if (result == 0) {
            ORV_LOG_INFO(QStringLiteral("The verification of DQM Files for version=[%1] has succeeded.").arg(version));
            return 0;
        }
    }
    return result;
}

int CSecurityUtilityLinux::verifyVersionHash(const QString& version)
{
    if (version.isEmpty()) {
        ORV_LOG_ERROR(QStringLiteral("The version string is empty. verification will fail."));
        return 1;
    }
    const QString list = kDqmName + version + kSha512Extension;
    if (!keyDirectoryUsable())
        return 1;
    // A failed copy is logged but does not end the check, because sha512sum reads the list from
    // the key directory. Whether the list exists there is tested next.
    if (!copyKeyFile(list, m_stagingDirectory))
        ORV_LOG_ERROR(QStringLiteral("The SHA512 file=[%1] could not be copied").arg(list));
    if (!QFileInfo(keyFile(list)).isFile()) {
        ORV_LOG_ERROR(QStringLiteral("The SHA512 file=[%1] could not be located in the key directory=[%2]. "
                                     "verification will fail.")
                          .arg(list, keyFile(list)));
        return 1;
    }
    QByteArray output;
    QByteArray errors;
    // With -c, sha512sum looks up the relative names in the list from its working directory, so it
    // must run in the staging directory while the list is given by its key directory path. It ends
    // with a non-zero status when a listed file is missing or differs.
    const ProgramRun run = runTool(m_stagingDirectory, kSha512Sum, {QStringLiteral("-c"), keyFile(list)}, output,
                                   errors, kListCheckTimeoutMs);
    // Only chooses the message: a run that came to an end has output worth logging, one that never
    // started or timed out does not. Both give 1.
    const bool ran = run.started && !run.timedOut;
    if (succeeded(run)) {
        ORV_LOG_INFO(QStringLiteral("The SHA512 verification of version=[%1] has succeeded. Running verified DQM.")
                         .arg(version));
        return 0;
    }
    if (ran) {
        ORV_LOG_ERROR(
            QStringLiteral("The SHA512 verification of version=[%1] has failed. DQM not verified.").arg(version));
        ORV_LOG_ERROR(QStringLiteral("The Output of the DQM verification command is [%1].")
                          .arg(QString::fromLocal8Bit(output + '\n' + errors).trimmed()));
    } else {
        ORV_LOG_ERROR(
            QStringLiteral("Reading of the SHA512SUM command output failed. verification failed for DQM version =[%1].")
                .arg(version));
    }
    return 1;
}
