// One configure task's program: its blobs read into the configure folder
// and joined, its detached signature checked against the configure keys of
// the key directory, then run with python within its limit; the exit code
// gives the task's state and result.
#include "deploy/configurecommandexecutor.h"
#include "deploy/configurenames.h"

#include "orv/actuatorconstants.h"
#include "orv/chintent.h"
#include "orv/clock.h"
#include "orv/controllerconstants.h"
#include "orv/fixedpaths.h"
#include "orv/globalfiles.h"
#include "orv/globalprocess.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"
#include "orv/processstate.h"
#include "orv/restoperationconstants.h"
#include "orv/sametext.h"
#include "pages/tasksettingsmembers.h"
#include "rest/blobpath.h"
#include "rest/koxadapter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <cstdlib>

namespace {

namespace Members = TaskSettingsMembers;
namespace Names = ConfigureNames;

const QString kPython = QStringLiteral("python");
const QString kSuccess = QStringLiteral("Success");
const QString kInvalidConfigureScript = QStringLiteral("InvalidConfigureScript");
const QString kScriptReadFromBlobFailed = QStringLiteral("ScriptReadFromBlobFailed");
const QString kSignatureValidationFailed = QStringLiteral("SignatureValidationFailed");
const QString kIncorrectExitCode = QStringLiteral("IncorrectExitCodeForConfigure");
// A storage program's exit code that counts as success.
constexpr int kStorageSuccessCode = 16;
// The join limit is added to the monotonic clock to make a deadline, while the signature limit
// below is handed over as a plain duration. Both are five minutes.
constexpr int kJoinLimitMs = 300000;
constexpr int kSignatureCheckLimitMs = 300000;

// The joined program's name for the type; empty for another type.
QString joinedNameOf(const QString& type)
{
    // An empty name makes programKeys succeed with no keys; aggregateBlobChunks then fails on the
    // empty file list, so a task of another type ends as ScriptReadFromBlobFailed.
    if (sameText(type, Names::kBios))
        return kBiosActuatorZip;
    if (sameText(type, Names::kStorage))
        return kLocalStorageActuatorZip;
    return QString();
}

// A namespace named by a task goes into a blob command split at blanks.
bool isNamespaceName(const QString& name)
{
    // The pattern asks for at least one character, so the empty middle part of a name such as
    // "a//b" is refused before a listing is tried.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_]+$"));
    return plain.match(name).hasMatch();
}

// True when nothing is left at path, whether it was removed now or was never there. The link test
// is needed for a dangling link, for which exists() is false although the name is taken.
bool removeIfThere(const QString& path)
{
    const QFileInfo info(path);
    return !(info.exists() || info.isSymLink()) || QFile::remove(path);
}

struct ExitCodeRow {
    int code;
    const char* result;
};

constexpr ExitCodeRow kBiosExitCodes[] = {
    {1, "BiosSettingFailLoadSettingsBlob"}, {2, "BiosSettingFailLoadCurrentSettings"},
    {3, "BiosSettingFailApplySettings"},    {4, "BiosSettingFailValidateSettings"},
    {101, "BiosSettingInternalError"},      {201, "BiosWriteResultToBlobFailed"},
};

// Code 16 has no row because runConfigureTask takes it as success for a storage task before it
// maps. A code between the rows, such as 12 or 172, becomes IncorrectExitCodeForConfigure.
constexpr ExitCodeRow kStorageExitCodes[] = {
    {1, "LssStorageSettingFailLoadSettingsBlob"},
    {2, "LssFailEstablishInitialState"},
    {3, "LssFailEstablishReadControllerNode"},
    {4, "LssMismatchConfigurationsNotSupportedEncryption"},
    {5, "LssReinitializeControllerFailed"},
    {6, "LssInternalError"},
    {7, "LssMultipleLogicalDrives"},
    {8, "LssMismatchGuid"},
    {9, "LssMismatchConfigurationsNotSupported"},
    {10, "LssLogicalDriveAddFailed"},
    {11, "LssSetPriorityNoneFailed"},
    {13, "LssInternalErrorDuringExecution"},
    {14, "LssWriteResultToBlobFailed"},
    {15, "LssMismatchConfigurationsNotSupportedYevDrivetype"},
    {111, "LssSetPriorityPrimaryFailed"},
    {170, "LssNoLogicalDriveResent"},
    {171, "LssTarvikMismatchGuid"},
    {173, "LssUnableDeleteLogicalDrive"},
};

// Taking the table by reference to an array lets N follow from the argument, so a row can be added
// to either table without a length to keep in step.
template <size_t N> QString resultIn(const ExitCodeRow (&rows)[N], int exitCode)
{
    for (const ExitCodeRow& row : rows)
        if (row.code == exitCode)
            return QString::fromLatin1(row.result);
    return kIncorrectExitCode;
}

// A fresh home for gpg that only this run uses, in the program's own
// temporary folder; empty when it cannot be made.
QString makeGpgHome()
{
    const QByteArray pattern = QFile::encodeName(orvState().g_tempDir.absoluteFilePath(QStringLiteral("gnupg-XXXXXX")));
    // mkdtemp writes the chosen name over the six X's of its argument, so it needs a writable copy
    // of the pattern. The folder it makes is open to its owner only.
    QByteArray name = pattern;
    if (!::mkdtemp(name.data()))
        return QString();
    return QFile::decodeName(name);
}

}  // namespace

// The result ends in a slash, and the other methods rely on that: they append a bare file name to
// it without a separator.
QString CConfigureCommandExecutor::configureFolder()
{
    return orvState().g_logDir.absoluteFilePath(QStringLiteral("stagingdirectory")) + QStringLiteral("/configure/");
}

// A type other than BIOS is mapped with the storage table. Code 3, for example, is
// BiosSettingFailApplySettings for BIOS and LssFailEstablishReadControllerNode for storage.
QString CConfigureCommandExecutor::mapExitCodeToResult(int exitCode, const QString& type)
{
    return sameText(type, Names::kBios) ? resultIn(kBiosExitCodes, exitCode) : resultIn(kStorageExitCodes, exitCode);
}

// Picks from a namespace listing the keys that make up the program, in the order they must be
// joined: the numbered chunks when there are some, otherwise the one unnumbered key. False means
// that the chunks are ambiguous or incomplete. A listing without a matching key still gives true
// with empty keys, which aggregateBlobChunks later refuses. On false, keys is empty and why, when
// given, holds the reason.
bool CConfigureCommandExecutor::programKeys(const QByteArray& listing, const QString& type, QStringList& keys,
                                            QString* why)
{
    keys.clear();
    const QString joined = joinedNameOf(type);
    if (joined.isEmpty())
        return true;
    const QRegularExpression pattern(sameText(type, Names::kBios) ? kBiosActuatorZipRegex
                                                                  : kLocalStorageActuatorZipRegex);
    // Only the text before the first zero byte counts as listing; whatever follows it in the
    // buffer is ignored.
    const int end = listing.indexOf('\0');
    QList<QByteArray> lines = (end < 0 ? listing : listing.left(end)).split('\n');
    // The last line lacks its break in a listing that was cut off, and in
    // one that ends with one it is empty: either way it names no key.
    lines.removeLast();
    bool bare = false;
    QMap<qlonglong, QString> chunks;
    for (QByteArray line : lines) {
        // The split is at the line feed alone, so a carriage return left at the end must go before
        // the pattern is tried.
        if (line.endsWith('\r'))
            line.chop(1);
        const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(line));
        if (!match.hasMatch())
            continue;
        const QString key = match.captured(1);
        // The unnumbered key is only remembered here: whether it is used depends on whether a
        // chunk turns up on another line.
        if (key == joined) {
            bare = true;
            continue;
        }
        bool numeric = false;
        const QString suffix = key.mid(joined.size());
        const qlonglong number = suffix.toLongLong(&numeric);
        // Only the plain decimal form numbers a chunk: "01" or "+1" would
        // be another key for the same place.
        numeric = numeric && suffix == QString::number(number);
        // A suffix that does not convert gives number 0. Since only numbers from 1 up are
        // inserted, that lookup finds nothing and the key falls through to the refusal below.
        const auto known = chunks.constFind(number);
        // The same key listed twice is harmless and skipped. A different key with a number already
        // taken, such as suffix "01" after "1", is refused instead.
        if (known != chunks.cend() && *known == key)
            continue;
        if (!numeric || number < 1 || known != chunks.cend()) {
            if (why)
                *why = QStringLiteral("the chunk %1 has no number of its own").arg(key);
            return false;
        }
        chunks.insert(number, key);
    }
    // The unnumbered key is taken only without chunks; when both are listed, the chunks win and
    // the unnumbered one is not read.
    if (chunks.isEmpty()) {
        if (bare)
            keys.append(joined);
        return true;
    }
    // The numbers are distinct and start at 1 or above, so the largest equals the count exactly
    // when none is absent. Chunks 1, 2 and 4 give 4 against 3 and are refused.
    if (chunks.lastKey() != chunks.size()) {
        if (why)
            *why = QStringLiteral("its %1 chunks are not numbered 1 to %1").arg(chunks.size());
        return false;
    }
    // The map yields its values by rising number, so chunk 10 follows chunk 9; sorted as text it
    // would come right after chunk 1 and spoil the join.
    keys = chunks.values();
    return true;
}

// The name goes into the command text unquoted, so the caller must have passed it through
// isNamespaceName first.
bool CConfigureCommandExecutor::listNamespace(const QString& nameSpace, QByteArray& listing)
{
    const CHIntent none;
    return m_adapter->performRestOperation(kRedfishOpZqGooey, QStringLiteral("--list --namespace %1").arg(nameSpace),
                                           listing, none) == 0;
}

// Reads one blob into folder under its own key as file name. Returns the full path, or an empty
// string after logging when the read did not leave a regular file there.
QString CConfigureCommandExecutor::copyFromBlob(const QString& key, const QString& folder)
{
    QString target = folder + key;
    // An empty key would make the target the folder itself. The target is tested as a whole
    // because it becomes part of the command text below.
    if (key.isEmpty() || !BlobPath::fitsCommand(target)) {
        ORV_LOG_ERROR(QStringLiteral("Copying of file %1 from Blob failed").arg(key));
        return QString();
    }
    // What an earlier run read stays no stand-in for a read that fails.
    if (!removeIfThere(target)) {
        ORV_LOG_ERROR(QStringLiteral("Unable to remove %1 before its read from the blob store").arg(target));
        return QString();
    }
    const CHIntent none;
    QByteArray reply;
    const int result = m_adapter->performRestOperation(
        kRedfishOpZqGooey, QStringLiteral("--read --key %1 --namespace tmp -f %2").arg(key, target), reply, none);
    // A zero result alone is not enough: the file must also exist, and since the old one was
    // removed above, it can only stem from this read.
    if (result != 0 || !QFileInfo(target).isFile()) {
        ORV_LOG_ERROR(QStringLiteral("Copying of file %1 from Blob failed (%2)").arg(key).arg(result));
        return QString();
    }
    return target;
}

CConfigureCommandExecutor::StepResult
CConfigureCommandExecutor::aggregateBlobChunks(const QString& type, const QString& folder, const QStringList& files)
{
    const QString joined = folder + joinedNameOf(type);
    if (files.isEmpty()) {
        ORV_LOG_ERROR(QStringLiteral("Copy from Blob failed. No matching file found in staging path"));
        return StepResult::Failed;
    }
    // The unnumbered key was read straight to the joined name, so the program is already in place.
    // A single numbered chunk has another name and still goes through the join.
    if (files == QStringList{joined}) {
        ORV_LOG_INFO(QStringLiteral("Aggregation of files not needed. Only a single file present"));
        return StepResult::Done;
    }
    if (!removeIfThere(joined)) {
        ORV_LOG_ERROR(QStringLiteral("Unable to remove %1 before the chunks are joined").arg(joined));
        return StepResult::Failed;
    }
    // cat writes its inputs in argument order, so files must arrive in chunk order, as programKeys
    // delivers them.
    const ProgramRun run =
        CGlobal::runProgramToFile(folder, QStringLiteral("cat"), files, joined, OutputFileMode::Replace,
                                  CClock::current()->monotonicMs() + kJoinLimitMs);
    if (run.exitedNormally && run.exitStatus == 0) {
        ORV_LOG_INFO(QStringLiteral("Aggregation of files done. File created in staging directory"));
        return StepResult::Done;
    }
    ORV_LOG_ERROR(QStringLiteral("Aggregation of chunks failed for %1. Command used is %2. Configure operation will "
                                 "fail")
                      .arg(joinedNameOf(type),
                           CGlobal::programLine(QStringLiteral("cat"), files, joined, OutputFileMode::Replace)));
    // A join that failed or ran out of time may have written part of the program; that part is not
    // left under the program's name.
    removeIfThere(joined);
    return StepResult::Failed;
}

CConfigureCommandExecutor::StepResult CConfigureCommandExecutor::verifyGpgSignatures(const QString& folder,
                                                                                     const QString& programFile)
{
    // This name comes from the task, not from joinedNameOf. A task that names a file which the
    // reads and the join did not leave in the folder stops here.
    const QString program = folder + programFile;
    if (!QFileInfo(program).isFile()) {
        ORV_LOG_ERROR(QStringLiteral("The location does not have any public key files or unable to read the location"));
        return StepResult::Failed;
    }
    // The trust anchor is the key directory's, never the floppy's: whoever
    // brings the floppy brings program and signature too.
    const QString keyring = QString::fromLatin1(FixedPaths::kConfigureKeyring);
    QString why;
    // The key directory is checked before the keyring in it is looked for. When only the keyring
    // is absent, why stays empty and the record says "missing".
    if (!CGlobal::isSafePath(QString::fromLatin1(FixedPaths::kKeyDir), &why) || !QFileInfo(keyring).isFile()) {
        ORV_LOG_ERROR(QStringLiteral("No configure key in %1 (%2); the configure program %3 is not run")
                          .arg(keyring, why.isEmpty() ? QStringLiteral("missing") : why, programFile));
        return StepResult::Failed;
    }
    const QString signature = QString::fromLatin1(FixedPaths::kSignatureDir) + programFile + QStringLiteral(".sig");
    const QString home = makeGpgHome();
    if (home.isEmpty()) {
        ORV_LOG_ERROR(QStringLiteral("Unable to make a home folder for gpg; the signature of %1 is not checked")
                          .arg(programFile));
        return StepResult::Failed;
    }
    QByteArray output;
    QByteArray errors;
    // env sets GNUPGHOME for this one child and leaves the process's own environment alone. gpgv
    // takes the detached signature first and the signed file second, accepts only keys of the
    // given keyring, and exits with 0 only for a good signature.
    const ProgramRun run = CGlobal::runProgramForOutput(QString(), QStringLiteral("env"),
                                                        {QStringLiteral("GNUPGHOME=") + home, QStringLiteral("gpgv"),
                                                         QStringLiteral("--ignore-time-conflict"),
                                                         QStringLiteral("--keyring"), keyring, signature, program},
                                                        QString(), output, errors, kSignatureCheckLimitMs);
    // Removed before the outcome is looked at, so success and failure alike leave no home folder
    // behind.
    QDir(home).removeRecursively();
    if (run.exitedNormally && run.exitStatus == 0) {
        ORV_LOG_INFO(QStringLiteral("Verification of the file %1 completed successfully. Proceeding to configure the "
                                    "device.")
                         .arg(programFile));
        return StepResult::Done;
    }
    ORV_LOG_ERROR(
        QStringLiteral("The GPG verification of the file %1 failed: %2").arg(programFile, QString::fromUtf8(errors)));
    return StepResult::Failed;
}

// Takes one task from its settings to its final state, where each step relies on the one before:
// empty the folder, list, read, join, check the signature, record the task, run. Returns 0 only
// when the program's exit code counts as success. A task without baseline settings returns 1 with
// no state written.
int CConfigureCommandExecutor::runConfigureTask(const HSharedPtr& properties, int index)
{
    bool ok = false;
    const HSharedPtr baseline = properties ? properties->getHIntentValue(Members::kBaselineSettings, ok) : HSharedPtr();
    if (!baseline)
        return 1;
    const QString name = baseline->getStringValue(Members::kProgramName, ok);
    // The last part is the program's file name and the part before it the namespace:
    // "x/tmp/prog.zip" gives "prog.zip" and "tmp". With only "tmp/prog.zip" there are two parts,
    // nothing is listed, and the empty file list fails in the join.
    const QStringList parts = name.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (!name.contains(QLatin1Char('/')) || !CGlobal::isPlainFileName(parts.last()))
        return failTask(index, kInvalidConfigureScript, true);
    const QString& programFile = parts.last();
    const QString type = baseline->getStringValue(kJsonType, ok);
    const QString folder = configureFolder();
    QString why;
    // Emptied first: a program an earlier task read is never this one's.
    if (!CGlobal::makeSafeFolder(folder, 0700, &why) || !CGlobal::clearDirectory(folder)) {
        ORV_LOG_ERROR(QStringLiteral("The configure folder %1 cannot be used: %2").arg(folder, why));
        return failTask(index, kScriptReadFromBlobFailed, true);
    }

    QStringList keys;
    if (parts.size() >= 3) {
        const QString& nameSpace = parts.at(parts.size() - 2);
        QByteArray listing;
        if (!isNamespaceName(nameSpace) || !listNamespace(nameSpace, listing)) {
            ORV_LOG_ERROR(QStringLiteral("Unable to list the blob namespace [%1]").arg(nameSpace));
            return failTask(index, kScriptReadFromBlobFailed, true);
        }
        if (!programKeys(listing, type, keys, &why)) {
            ORV_LOG_ERROR(QStringLiteral("The program of the %1 task is not read from namespace %2: %3")
                              .arg(type, nameSpace, why));
            return failTask(index, kScriptReadFromBlobFailed, true);
        }
    }
    QStringList files;
    for (const QString& key : keys) {
        const QString file = copyFromBlob(key, folder);
        if (file.isEmpty())
            return failTask(index, kScriptReadFromBlobFailed, true);
        files.append(file);
    }
    if (aggregateBlobChunks(type, folder, files) != StepResult::Done)
        return failTask(index, kScriptReadFromBlobFailed, true);

    // The signature covers the joined program, so it can be checked only now. The file must not
    // change between this check and the run below.
    if (verifyGpgSignatures(folder, programFile) != StepResult::Done) {
        updateTaskState(index, kSignatureValidationFailed, kStateFailed);
        printAndLog(kSignatureValidationFailed, true, true, 0, 0);
        return 1;
    }

    const QStringList arguments{folder + programFile};
    ORV_LOG_INFO(QStringLiteral("Running command %1 %2").arg(kPython, arguments.join(QLatin1Char(' '))));
    // Kept until the program has ended: a process killed meanwhile leaves
    // the task "Running", and the next run tells that from a live one.
    if (!recordRunningTask(index, folder + programFile))
        return failTask(index, Names::kUnableToRunScript, false);
    QByteArray output;
    QByteArray errors;
    const ProgramRun run =
        CGlobal::runProgramForOutput(folder, kPython, arguments, QString(), output, errors, kProgramLimitMs);
    // In these three cases there is no exit code to map. A program that did not start is logged by
    // the last record alone.
    if (!run.started || run.timedOut || !run.exitedNormally) {
        if (run.timedOut)
            ORV_LOG_ERROR(QStringLiteral("Timeout occurred = %1 \n").arg(kProgramLimitMs));
        else if (run.started)
            ORV_LOG_ERROR(QStringLiteral("The configure program ended by a signal"));
        ORV_LOG_ERROR(QStringLiteral("Unable to run configure script"));
        // The failed state is written before the running record is dropped. In the other order, a
        // process killed in between would leave a task "Running" with no record to tell it from a
        // live one.
        const int result = failTask(index, Names::kUnableToRunScript, false);
        forgetRunningTask();
        return result;
    }
    ORV_LOG_INFO(QStringLiteral("The exitCode for the configure process is %1").arg(run.exitStatus));
    int result = 1;
    // Code 16 is success for storage only; a BIOS program that ends with 16 fails with
    // IncorrectExitCodeForConfigure.
    if (run.exitStatus == 0 || (run.exitStatus == kStorageSuccessCode && sameText(type, Names::kStorage))) {
        updateTaskState(index, kSuccess, kStateActivated);
        result = 0;
    } else {
        updateTaskState(index, mapExitCodeToResult(run.exitStatus, type), kStateFailed);
    }
    forgetRunningTask();
    return result;
}
