// The component packages of a staging directory: self-extracting packages by
// the unsigned-components checksum list of the key directory, RPM packages by
// rpm's digest and signature check and their signer, or else by that list.
#include "media/securityutilitylinux.h"
#include "orv/globalprocess.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"
#include "orv/packageverificationconstants.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString kSha512Sum = QStringLiteral("sha512sum");
// rpm's signature tags, each "(none)" or "<algorithm>, <date>, Key ID <hex>".
const QString kSignatureTags = QStringLiteral("%{RSAHEADER:pgpsig}\\n%{DSAHEADER:pgpsig}\\n%{SIGPGP:pgpsig}\\n"
                                              "%{SIGGPG:pgpsig}\\n");
const QString kNoSignature = QStringLiteral("(none)");
// Begins each package's record in the signer query of several packages:
// a literal of the query's format, which no tag value can end a line with.
const QString kRecordMark = QStringLiteral("ORV-SIGNER-RECORD");
// The whole list of packages, the signer query of one, a list check.
constexpr int kRpmTimeoutMs = 300000;

// Made on use: the constants of other sources are built in no fixed order.
QString unsignedList()
{
    return kKpfName + QStringLiteral("UnsignedComponents") + kSha512Extension;
}

QString inFolder(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

// Gives bare names, sorted without regard to case, from the folder itself and not from folders
// below it. Callers put the folder in front where they need a path.
QStringList filesMatching(const QString& folder, const QStringList& patterns)
{
    return QDir(folder).entryList(patterns, QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

// A name that one line of rpm's output cannot confuse with another's: no
// colon, no line break.
bool lineSafeName(const QString& name)
{
    static const QRegularExpression unsafe(QStringLiteral("[:\\r\\n]"));
    return !name.contains(unsafe);
}

// The passing package of one checksig line; empty when the line does not pass.
QString passingPackage(const QString& line)
{
    static const QRegularExpression pattern(kRpmCheckSigOkRegex);
    const QRegularExpressionMatch match = pattern.match(line);
    // The pattern's first group is taken as the package's path. Both callers compare it with the
    // exact path they gave to rpm, so that path must be passed on unchanged.
    return match.hasMatch() ? match.captured(1) : QString();
}

// A path that rpm's query takes as it is: rpm expands macros ("%...") in the
// names it queries even with --noglob, and globs them without it. Any other
// is queried with the package on rpm's input.
bool plainQueryPath(const QString& path)
{
    // A list of allowed characters rather than of forbidden ones: "/s/a-1.0.rpm" is plain, while
    // "/s/a~1.rpm" or a name with a blank is not and gets a query of its own.
    static const QRegularExpression plain(QStringLiteral("^/[A-Za-z0-9_./+-]*$"));
    return plain.match(path).hasMatch();
}

// The signing key's identifier from the signature tags' lines of one
// package: the first tag that is set decides.
QString keyIdOfTags(const QStringList& lines)
{
    static const QRegularExpression keyId(QStringLiteral("Key ID ([0-9a-fA-F]{8,16})$"));
    for (const QString& line : lines) {
        const QString tag = line.trimmed();
        // rpm prints "(none)" for a tag that is not set, so these lines only move the search on to
        // the next tag.
        if (tag.isEmpty() || tag == kNoSignature)
            continue;
        const QRegularExpressionMatch match = keyId.match(tag);
        // Keeps the last eight digits, the form that key packages and the key list use: "Key ID
        // 1122334455667788" gives "55667788". A set tag without a readable identifier ends the
        // search with an empty result; later tags are not tried.
        return match.hasMatch() ? match.captured(1).right(8).toLower() : QString();
    }
    return QString();
}

QString commandText(const QString& program, const QStringList& arguments)
{
    return (QStringList{program} + arguments).join(QLatin1Char(' '));
}

}  // namespace

// Runs the checks of a staging directory in order: self-extracting packages by checksum, then RPM
// packages. Returns 0 only if all of them pass; a failed checksum stops before any RPM package is
// looked at.
int CSecurityUtilityLinux::verifyComponents(const QString& stagingDirectory)
{
    if (!stagingDirectoryUsable(stagingDirectory))
        return 1;
    const QStringList selfExtracting =
        filesMatching(stagingDirectory, {QStringLiteral("*.TSEXE"), QStringLiteral("*.tsexe")});
    // Must be set before the two checks below, which take the directory from this member and not
    // from an argument.
    m_stagingDirectory = stagingDirectory;
    // The copy is for the staging directory only. The checksum check reads the list in the key
    // directory, so a failed copy is logged and does not end the run.
    if (keyDirectoryUsable() && !copyKeyFile(unsignedList(), stagingDirectory))
        ORV_LOG_ERROR(QStringLiteral("The SHA512 file=[%1] could not be copied to the stagingDirectory=[%2]. "
                                     "Verification will fail.")
                          .arg(unsignedList(), stagingDirectory));
    if (!selfExtracting.isEmpty()) {
        // A copy, because the check removes each verified name from the list it is given.
        QStringList unverified = selfExtracting;
        if (verifyComponentChecksums(unverified) != 0) {
            ORV_LOG_ERROR(QStringLiteral("SHA512SUM verification of TSEXEs has failed."));
            return 1;
        }
    }
    ORV_LOG_INFO(QStringLiteral("SHA512SUM verification of TSEXEs has succeeded. Proceeding to RPM verification."));
    if (verifyRpmComponents() != 0) {
        ORV_LOG_ERROR(QStringLiteral("Checksig verification of RPMs has failed."));
        return 1;
    }
    ORV_LOG_INFO(QStringLiteral("Checksig verification of RPMs has succeeded."));
    return 0;
}

// Runs sha512sum over the checksum list once and takes each component with an OK line out of
// components. Returns 0 only if none is left; otherwise the caller finds the unverified names
// still in the list. A component the list does not name stays unverified.
int CSecurityUtilityLinux::verifyComponentChecksums(QStringList& components)
{
    QByteArray output;
    QByteArray errors;
    // Without a usable key directory or list nothing is run, and the default ProgramRun is
    // expected to count as not started in the test below.
    const ProgramRun run = keyDirectoryUsable() && QFileInfo(keyFile(unsignedList())).isFile()
                               ? runTool(m_stagingDirectory, kSha512Sum,
                                         {QStringLiteral("-c"), keyFile(unsignedList())}, output, errors, kRpmTimeoutMs)
                               : ProgramRun();
    // The exit code is left out on purpose of the decision: sha512sum also fails when a listed
    // file is not staged or another file is bad. Each component is judged by its own line instead.
    if (!run.started || run.timedOut) {
        ORV_LOG_ERROR(QStringLiteral("RPM verification failed to run. Staging will not proceed."));
        return 1;
    }
    // Each line: the listed path, ":", a status. Only the staged file
    // itself counts, never one of the same name in a folder below.
    const QStringList lines = QString::fromLocal8Bit(output).split(QLatin1Char('\n'));
    // The index moves only past names that stay. With A, B and C where B fails, A is removed at 0,
    // B stays at 0, and C is then removed at 1, which leaves B.
    for (int i = 0; i < components.size();) {
        const QString name = components.at(i);
        // Only passed decides; found just adds a log line for a component that no output line
        // names.
        bool found = false;
        bool passed = false;
        for (const QString& line : lines) {
            // The colon belongs to the prefix so that the whole name must agree. For "a.rpm" the
            // lines "a.rpm: OK" and "./a.rpm: OK" count, but "a.rpm.old: OK" and "sub/a.rpm: OK"
            // do not.
            for (const QString& prefix : {name + QLatin1Char(':'), QStringLiteral("./") + name + QLatin1Char(':')}) {
                if (!line.startsWith(prefix))
                    continue;
                found = true;
                passed =
                    passed || line.mid(prefix.size()).trimmed().compare(QLatin1String("OK"), Qt::CaseInsensitive) == 0;
            }
        }
        if (!found)
            ORV_LOG_ERROR(
                QStringLiteral("The component [%1] was not found in the RPM checksig command output.").arg(name));
        if (!passed) {
            ++i;
            continue;
        }
        ORV_LOG_INFO(
            QStringLiteral("The verification of the component=[%1] succeeded. It has been removed from componentList.")
                .arg(name));
        components.removeAll(name);
    }
    if (components.isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("The verification of the entire component list has succeeded."));
        return 0;
    }
    ORV_LOG_ERROR(QStringLiteral("The verification failed. The components not verified are=[%1].")
                      .arg(components.join(QStringLiteral("##"))));
    return 1;
}

// Tries each package by rpm's checksig and its signer first, and hands every package that fails
// either step to the checksum list. Returns 0 when no package is left unverified, so a package
// needs only one of the two ways to pass.
int CSecurityUtilityLinux::verifyRpmComponents()
{
    QStringList unverified = filesMatching(m_stagingDirectory, {QStringLiteral("*.RPM"), QStringLiteral("*.rpm")});
    const QString keysFolder = inFolder(m_stagingDirectory, QStringLiteral("keys"));
    QString why;
    // A folder that cannot be made is only logged, as none of the checks below reads from it.
    if (CGlobal::makeSafeFolder(keysFolder, 0700, &why))
        ORV_LOG_INFO(QStringLiteral("The Keys path is created. Public Keys will be stored at [%1]").arg(keysFolder));
    else
        ORV_LOG_ERROR(QStringLiteral("The Keys path [%1] cannot be used: %2").arg(keysFolder, why));
    // Comes before the checksig, because rpm needs the public keys in its ring to check signatures
    // and verifyRpmSigner() looks for the signer among the installed key packages. A failure does
    // not stop the run: the keys may be there already, and the checksums remain.
    if (importKnownKeys() != 0)
        ORV_LOG_ERROR(QStringLiteral("The import of the public keys has failed."));
    else
        ORV_LOG_INFO(QStringLiteral("The import of the public keys is successful."));
    // Tested only now, so the folder and the key import are done even for a directory without RPM
    // packages.
    if (unverified.isEmpty())
        return 0;
    QStringList paths;
    for (const QString& name : unverified) {
        // An unfit name is kept out of paths but stays in unverified, which sends it to the
        // checksum check at the end.
        if (lineSafeName(name))
            paths.append(inFolder(m_stagingDirectory, name));
        else
            ORV_LOG_WARN(QStringLiteral("The name of %1 holds a colon or a line break: only its checksum can "
                                        "verify it")
                             .arg(name));
    }
    QByteArray output;
    QByteArray errors;
    const ProgramRun run = paths.isEmpty()
                               ? ProgramRun()
                               : runTool(m_stagingDirectory, kRpmCommand, QStringList{kRpmCheckSigOption} + paths,
                                         output, errors, kRpmTimeoutMs);
    // Does not return: with no package passed, all of them go on to the checksum check.
    if (!paths.isEmpty() && (!run.started || run.timedOut))
        ORV_LOG_ERROR(QStringLiteral("RPM Checksig verification failed to run. Staging will not proceed."));
    // Asked once for all packages. After a time-out the list stays empty, so a line of the cut-off
    // output cannot lead to a verified package: verifyRpmSigner() then finds no key package and
    // returns 1.
    const QStringList installed = run.started && !run.timedOut ? installedKeyPackages() : QStringList();
    QStringList passed;
    // Read line by line without a look at the exit code, since one bad package makes the whole run
    // fail while the others may still have passed.
    for (const QString& line : QString::fromLocal8Bit(output).split(QLatin1Char('\n'))) {
        const QString path = passingPackage(line);
        // Only a path that was really handed to rpm counts, and only once. The single entries also
        // matter to signerKeyIds(), which finds a package's record by its position.
        if (path.isEmpty() || !paths.contains(path) || passed.contains(path))
            continue;
        ORV_LOG_INFO(QStringLiteral("Checksig verification of %1 has been completed successfully. Proceeding to Signer "
                                    "verification.")
                         .arg(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)));
        passed.append(path);
    }
    // Gives one answer for each path in the same order, so the same index serves both lists below.
    const QList<SignerQuery> signers = signerKeyIds(passed);
    for (int i = 0; i < passed.size(); ++i) {
        const QString name = passed.at(i).mid(passed.at(i).lastIndexOf(QLatin1Char('/')) + 1);
        // The bare name equals the entry in unverified, because the path was made from the staging
        // directory, a slash and that name.
        if (verifyRpmSigner(name, signers.at(i), installed) == 0)
            unverified.removeAll(name);
        else
            ORV_LOG_WARN(QStringLiteral("Signer could not be verified for %1").arg(name));
    }
    if (unverified.isEmpty())
        return 0;
    ORV_LOG_INFO(QStringLiteral("%1 components could not be verified through signature; verifying them using checksum")
                     .arg(unverified.size()));
    // Packages that are unsigned or signed by a key not accepted can still pass here, and the
    // result of this check becomes the result of the whole method.
    return verifyComponentChecksums(unverified);
}

QStringList CSecurityUtilityLinux::installedKeyPackages()
{
    QByteArray output;
    QByteArray errors;
    runTool(QString(), kRpmCommand, {kRpmQueryOption, kGpgPubkeyPackage}, output, errors, kRpmTimeoutMs);
    QStringList packages;
    for (const QString& line : QString::fromLocal8Bit(output).split(QLatin1Char('\n'))) {
        // With no key installed rpm prints a message instead of names. The prefix test drops it,
        // so the exit code need not be looked at.
        if (line.trimmed().startsWith(kGpgPubkeyPackage + QLatin1Char('-')))
            packages.append(line.trimmed());
    }
    return packages;
}

// Queries one package, which rpm reads from its standard input through the argument "-", so the
// path never appears among rpm's arguments.
QString CSecurityUtilityLinux::signerKeyId(const QString& rpmPath, bool& ran)
{
    QByteArray output;
    QByteArray errors;
    const ProgramRun run =
        runTool(QString(), kRpmCommand,
                {kRpmQueryOption, QStringLiteral("-p"), QStringLiteral("--qf"), kSignatureTags, QStringLiteral("-")},
                output, errors, kRpmTimeoutMs, rpmPath);
    // Tells a failed query from a package without a usable signature, as the returned identifier
    // can be empty in both cases.
    ran = succeeded(run);
    return keyIdOfTags(QString::fromLocal8Bit(output).split(QLatin1Char('\n')));
}

// Finds the signers of many packages with as few rpm runs as possible: plain paths share one run,
// others are queried singly. When the shared run cannot be relied on, every package gets its own
// query, so the answer is the same and only slower.
QList<CSecurityUtilityLinux::SignerQuery> CSecurityUtilityLinux::signerKeyIds(const QStringList& rpmPaths)
{
    QList<SignerQuery> signers;
    QStringList plain;
    for (const QString& path : rpmPaths) {
        if (plainQueryPath(path))
            plain.append(path);
    }
    // One run for the packages of plain names, when it gives one record for
    // each of them: these passed the checksig, so none is a list of others.
    QList<QStringList> records;
    // A single plain path gains nothing from the shared run and takes the query of its own below.
    if (plain.size() > 1) {
        QByteArray output;
        QByteArray errors;
        const ProgramRun run =
            runTool(QString(), kRpmCommand,
                    QStringList{kRpmQueryOption, QStringLiteral("-p"), QStringLiteral("--noglob"),
                                QStringLiteral("--qf"), kRecordMark + QStringLiteral("\\n") + kSignatureTags} +
                        plain,
                    output, errors, kRpmTimeoutMs);
        const QStringList lines = QString::fromLocal8Bit(output).split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            // The mark must be the whole line. Lines after it belong to the newest record, and
            // anything printed before the first mark is dropped.
            if (line == kRecordMark)
                records.append(QStringList());
            else if (!records.isEmpty())
                records.last().append(line);
        }
        // Records are matched to packages by position alone. If one were missing, all later ones
        // would name the wrong signer, so any difference in number discards them all.
        if (!succeeded(run) || records.size() != plain.size())
            records.clear();
    }
    for (const QString& path : rpmPaths) {
        // The position is that in plain, not in rpmPaths. For /s/a.rpm, /s/b~1.rpm and /s/c.rpm
        // the shared run covers the first and the third: c.rpm uses record 1, while b~1.rpm gives
        // -1 and is queried alone.
        const int at = records.isEmpty() ? -1 : int(plain.indexOf(path));
        SignerQuery query;
        if (at >= 0) {
            query.ran = true;
            query.keyId = keyIdOfTags(records.at(at));
        } else {
            query.keyId = signerKeyId(path, query.ran);
        }
        signers.append(query);
    }
    return signers;
}

// Returns 0 only if the query ran, a key identifier was found, a key package of that identifier is
// installed, and that package is in the list of known key packages. It does not check the
// signature itself: the caller passes in only packages that passed the checksig.
int CSecurityUtilityLinux::verifyRpmSigner(const QString& rpmName, const SignerQuery& signer,
                                           const QStringList& installedKeyPackages)
{
    const QString& keyId = signer.keyId;
    if (!signer.ran) {
        ORV_LOG_ERROR(
            QStringLiteral("The command=[%1] did not run properly. The signer verification for component [%2] "
                           "might fail.")
                .arg(commandText(kRpmCommand, {kRpmQueryOption, QStringLiteral("-p"), QStringLiteral("-")}), rpmName));
        return 1;
    }
    if (keyId.isEmpty()) {
        ORV_LOG_ERROR(
            QStringLiteral("Unable to determine Signer Information for component [%1]. Could not parse KEY ID.")
                .arg(rpmName));
        return 1;
    }
    // The key packages of that identifier, found as a fixed text.
    QStringList matching;
    for (const QString& package : installedKeyPackages) {
        // The hyphen after the identifier closes it, so it must agree as a whole and not just as
        // the beginning of a longer one.
        if (package.startsWith(kGpgPubkeyPackage + QLatin1Char('-') + keyId + QLatin1Char('-')))
            matching.append(package);
    }
    if (matching.isEmpty()) {
        ORV_LOG_ERROR(QStringLiteral("The command [%1] did not run correctly. The signer verification for component "
                                     "[%2] might fail.")
                          .arg(commandText(kRpmCommand, {kRpmQueryOption, kGpgPubkeyPackage}), rpmName));
        return 1;
    }
    // Several key packages of one identifier become one text with blanks between them, which
    // passes only if the record holds that same text as a single entry.
    const QString installed = matching.join(QLatin1Char(' '));
    // Read for each package anew, and known keys missing from the record are added to it during
    // the call.
    const QStringList known = getKnownKeyPackages();
    if (known.isEmpty()) {
        ORV_LOG_ERROR(QStringLiteral("GPG key imported list was empty. Verification failed for [%1]").arg(rpmName));
        return 1;
    }
    // Compares the full name with the release, so a key that shares the eight-digit identifier but
    // has another release is not accepted.
    if (known.contains(installed)) {
        ORV_LOG_INFO(QStringLiteral("Signer information for the component=[%1] verified.").arg(rpmName));
        return 0;
    }
    ORV_LOG_ERROR(QStringLiteral("Signer information for the component=[%1] not available in the list of verified ZYN "
                                 "public keys. Verification failed.")
                      .arg(rpmName));
    return 1;
}

// Checks one package by rpm's checksig alone and returns 0 if it passes. Who signed it is not
// asked here, and there is no fallback to the checksum list; isSignedByKnownKey() answers the
// question of the signer.
int CSecurityUtilityLinux::verifyRpmSignature(const QString& rpmPath)
{
    // The absolute form is needed for the comparison at the end, which expects rpm to print the
    // path as it was given. It also begins with a slash, so rpm cannot take it for an option.
    const QString path = QFileInfo(rpmPath).absoluteFilePath();
    const QStringList arguments{kRpmCheckSigOption, path};
    ORV_LOG_DEBUG(QStringLiteral("command : [%1]").arg(commandText(kRpmCommand, arguments)));
    // Tested before rpm runs, since the result is read from output in which a colon ends the path.
    if (!lineSafeName(path)) {
        ORV_LOG_ERROR(QStringLiteral("RPM Checksig verification failed for rpm : [%1]: its name holds a colon or a "
                                     "line break")
                          .arg(rpmPath));
        return 1;
    }
    QByteArray output;
    QByteArray errors;
    const ProgramRun run = runTool(QString(), kRpmCommand, arguments, output, errors, kRpmTimeoutMs);
    if (!run.started) {
        ORV_LOG_ERROR(
            QStringLiteral("Process start failed with command : %1").arg(commandText(kRpmCommand, arguments)));
        return 1;
    }
    if (run.timedOut) {
        ORV_LOG_ERROR(QStringLiteral("RPM query [%1] timed out").arg(commandText(kRpmCommand, arguments)));
        return 1;
    }
    const QString text = QString::fromLocal8Bit(output).simplified();
    ORV_LOG_DEBUG(QStringLiteral("rpm query output : [%1]").arg(text));
    if (!errors.isEmpty())
        ORV_LOG_DEBUG(QStringLiteral("rpm query errors : [%1]").arg(QString::fromLocal8Bit(errors).simplified()));
    // The printed text decides, not the exit code: it must match the passing pattern and name
    // exactly this path.
    if (passingPackage(text) == path)
        return 0;
    ORV_LOG_ERROR(
        QStringLiteral("RPM Checksig verification failed for rpm : [%1] with output [%2]").arg(rpmPath, text));
    return 1;
}

// Compares the identifier in the package's signature tags with the list of known keys and returns
// 0 on a match. Neither rpm's key ring nor the record file is asked, and the signature itself is
// not checked; that is the part of verifyRpmSignature().
int CSecurityUtilityLinux::isSignedByKnownKey(const QString& rpmPath)
{
    ORV_LOG_DEBUG(QStringLiteral("Checking the component for known key"));
    bool ran = false;
    const QString keyId = signerKeyId(rpmPath, ran);
    if (!ran) {
        ORV_LOG_ERROR(QStringLiteral("RPM query [%1] did not run to its end").arg(rpmPath));
        return 1;
    }
    // With an unreadable key list the loop has nothing to run over, and the package counts as
    // signed by an unknown key.
    for (const KnownKey& known : knownKeys()) {
        if (!keyId.isEmpty() && known.identifier == keyId)
            return 0;
    }
    ORV_LOG_ERROR(
        QStringLiteral("RPM %1 key is unknown, rpm query output is [%2]")
            .arg(rpmPath, keyId.isEmpty() ? QStringLiteral("no signature") : QStringLiteral("Key ID ") + keyId));
    return 1;
}
