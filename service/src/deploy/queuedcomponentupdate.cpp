/*
 * Carries one component of a queued update task from the download to its reported outcome.
 * downloadAndDeployComponent() checks the record, fetches the file into the staging directory,
 * compares versions if the package is the agent's own, writes the optional configuration file,
 * saves the run's record and then starts the installation. The outcome goes into m_run.body, which
 * must exist before that call. updateTaskItemAfterInstall() is the second way in: it builds a body
 * of its own from a return code and the stored log once a self-update is over. A flag on the
 * agent's page links the two.
 */
#include "deploy/queuedcomponentupdate.h"

#include "commands/commandexecutor.h"
#include "deploy/queuedrunstate.h"
#include "deploy/taskitemchecks.h"
#include "deploy/taskitemmembers.h"
#include "deploy/vmoupdatetask.h"
#include "install/install.h"
#include "orv/auditsink.h"
#include "orv/besteffort.h"
#include "orv/clock.h"
#include "orv/controllerconstants.h"
#include "orv/globalconsole.h"
#include "orv/globalfiles.h"
#include "orv/globalprocess.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"
#include "orv/logger.h"
#include "orv/messagecodes.h"
#include "orv/privatefile.h"
#include "orv/processstate.h"
#include "orv/recordtext.h"
#include "orv/resultmessageconstants.h"
#include "pages/settingsmembers.h"
#include "pages/zqorvmembers.h"
#include "resources/koxinterface.h"
#include "rest/restjson.h"
#include "rest/restresult.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>

#include <cstdint>
#include <utility>

namespace M = TaskItemMembers;
namespace S = TaskItemStates;

namespace {

// This is looked for in the component's display name. The package tool knows the same package as
// "orv", the name both version queries pass with -n.
const QString kOwnPackageName = QStringLiteral("Orvane");
const QString kBuildVersionFile = QStringLiteral("orvbuildversion.log");
const QString kInstalledVersionFile = QStringLiteral("orvinstalledversion.log");
// The package tool's look at a package or at the installed agent.
constexpr qint64 kVersionQueryLimitMs = 300000;

// Without a logger the event is dropped and the update goes on: auditing is no condition for an
// installation.
void audit(const QString& text, int codeType, const QString& detail, bool flag)
{
    if (CLogger* logger = orvState().g_logger)
        logger->auditEvent(text, codeType, detail, flag, AuditTarget::kAll);
}

// One query of the package tool into a file: the "Version:" line of what it
// printed; false when it did not run to a good end or printed none.
bool queryVersion(const QStringList& words, const QString& outputPath, QString& version, int& build)
{
    const QString esxcli = QStringLiteral("esxcli");
    ORV_LOG_INFO(QStringLiteral("Executing the command (%1)")
                     .arg(CGlobal::programLine(esxcli, words, outputPath, OutputFileMode::Replace)));
    // The limit is a point in time on the monotonic clock, not a duration: now plus 300000 ms, so
    // five minutes from here. A change of the wall clock does not move it.
    const ProgramRun run = CGlobal::runProgramToFile(QString(), esxcli, words, outputPath, OutputFileMode::Replace,
                                                     CClock::current()->monotonicMs() + kVersionQueryLimitMs);
    // A query that was cut short or failed may have left part of its output in the file, so the
    // file is not read at all in that case.
    if (!run.started || run.timedOut || !run.exitedNormally || run.exitStatus != 0) {
        ORV_LOG_ERROR(QStringLiteral("Failed to execute the command is : [%1]")
                          .arg(CGlobal::programLine(esxcli, words, outputPath, OutputFileMode::Replace)));
        return false;
    }
    QString output;
    if (!CGlobal::readFileText(output, outputPath))
        return false;
    if (!CQueuedComponentUpdate::parseVersionLine(output, version, build)) {
        ORV_LOG_ERROR(QStringLiteral("Could not find version field in the command output"));
        return false;
    }
    return true;
}

}  // namespace

CQueuedComponentUpdate::CQueuedComponentUpdate(CCommandExecutor& command, CKOXInterface* koxInterface,
                                               CVMOUpdateTask& updateTask, CQueuedRunState& run, QString returnCodeText)
    : m_command(command), m_interface(koxInterface), m_updateTask(updateTask), m_run(run),
      m_returnCodeText(std::move(returnCodeText)), m_install(new CInstall)
{}

CQueuedComponentUpdate::~CQueuedComponentUpdate() = default;

void CQueuedComponentUpdate::say(const QString& text, int severity, int destination)
{
    m_command.printAndLog(text, true, true, severity, destination);
}

// Writes the three parts of an outcome together: state, log text and a new result record that
// holds just the message id. Use it where there is a log to report; refuseComponent() is for
// components that are turned down without one.
void CQueuedComponentUpdate::setOutcome(const QString& state, const QString& resultLog, const QString& messageId)
{
    m_run.body->setString(M::kJsonState, state);
    m_run.body->setString(M::kJsonResultLog, resultLog);
    const HSharedPtr result(new CHIntent);
    result->setString(M::kJsonMessageId, messageId);
    m_run.body->setHIntent(M::kJsonResult, result, false);
}

// Returns the code for "no outcome" so that a caller can refuse and leave in one statement. The
// result log is not touched here: a caller with something to say about the failure must set it
// afterwards, as the full disk case in downloadInto() does.
int CQueuedComponentUpdate::refuseComponent(const QString& messageId)
{
    m_run.body->setString(M::kJsonState, S::kException);
    const HSharedPtr result(new CHIntent);
    result->setString(M::kJsonMessageId, messageId);
    m_run.body->setHIntent(M::kJsonResult, result, false);
    m_run.failureFound = true;
    return MessageCode::kNoInstallOutcome;
}

// One single code means Exception. Every other code is Complete, also one that is not 0, and the
// message id has to tell the difference.
void CQueuedComponentUpdate::resultStateForCode(int code, QString& state)
{
    state = code == MessageCode::kNoInstallOutcome ? S::kException : S::kComplete;
}

// The limit counts UTF-8 bytes, not characters, and the text ends at the first NUL before it is
// measured.
QString CQueuedComponentUpdate::truncateResultLog(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    if (bytes.size() > kResultLogLimit) {
        // Back to the first byte of the character the limit cuts.
        int cut = kResultLogLimit;
        // Bytes of the form 10xxxxxx continue a character. With a limit of 5, "abc€" is 61 62 63
        // E2 82 AC: byte 5 is AC and byte 4 is 82, so the cut moves back to 3 and "abc" remains.
        // Cutting at 5 would leave half a character, which fromUtf8() turns into a replacement
        // sign.
        while (cut > 0 && (static_cast<unsigned char>(bytes.at(cut)) & 0xC0) == 0x80)
            --cut;
        bytes.truncate(cut);
    }
    return QString::fromUtf8(bytes);
}

// Takes the first "Version:" in the output and splits its value at the hyphens. "Version:
// 8.1.0-1234" gives 8.1.0 and build 1234. "8.1.0" alone, or "8.1.0-12a", gives build 0 and still
// counts as found.
bool CQueuedComponentUpdate::parseVersionLine(const QString& output, QString& version, int& build)
{
    static const QRegularExpression kVersionLine(QStringLiteral("Version: *(.+)"));
    const QRegularExpressionMatch match = kVersionLine.match(output);
    if (!match.hasMatch())
        return false;
    const QString line = match.captured(1).section(QLatin1Char('\n'), 0, 0).trimmed();
    const QStringList pieces = line.split(QLatin1Char('-'));
    version = pieces.value(0).trimmed();
    bool ok = false;
    build = pieces.value(1).trimmed().toInt(&ok, 10);
    if (!ok)
        build = 0;
    return true;
}

// Asks the package tool about the installed agent. The answer is kept in the log directory,
// whereas the answer about a downloaded bundle goes to the staging directory.
bool CQueuedComponentUpdate::readInstalledOwnVersion(QString& version, int& build)
{
    const QStringList words{QStringLiteral("software"), QStringLiteral("vib"), QStringLiteral("get"),
                            QStringLiteral("-n"), QStringLiteral("orv")};
    return queryVersion(words, orvState().g_logDir.absoluteFilePath(kInstalledVersionFile), version, build);
}

bool CQueuedComponentUpdate::isVersionHigher(const QString& available, const QString& installed, int installedBuild,
                                             const QString& location, const QString& fileName)
{
    // A field that is missing or no number reads as 0.
    const QStringList a = available.split(QLatin1Char('.'));
    const QStringList b = installed.split(QLatin1Char('.'));
    for (int i = 0; i < 3; ++i) {
        const int left = a.value(i).toInt();
        const int right = b.value(i).toInt();
        if (left != right)
            return left > right;
    }
    const bool newer = isNewerOwnBuildAvailable(location, fileName, installedBuild);
    CGlobal::resetComponentBuildFlags();
    return newer;
}

bool CQueuedComponentUpdate::isNewerOwnBuildAvailable(QString location, QString fileName, int installedBuild)
{
    // What the unpacking leaves goes again, so that the installation finds
    // the download as it came.
    const QString unpacked = QDir(location).absoluteFilePath(QString(fileName).remove(QStringLiteral(".zip")));
    // This must be noted before the unpacking, or a folder that was there already could not be
    // told from the one the query leaves. It also protects the directory itself: a file name of
    // just ".zip" shortens to nothing and would point at the location.
    const bool wasThere = QFileInfo::exists(unpacked);
    const bool newer = isNewerBundle(location, fileName, installedBuild);
    // The removal takes everything below the folder, so the name must be plain and the folder no
    // link to some other place.
    if (!wasThere && CInstall::isPlainComponentName(QFileInfo(unpacked).fileName()) && !QFileInfo(unpacked).isSymLink())
        QDir(unpacked).removeRecursively();
    return newer;
}

bool CQueuedComponentUpdate::isNewerBundle(QString location, QString fileName, int installedBuild)
{
    // Name and location are this method's own copies. Whatever getBundleZip() makes of them goes
    // into the query below but does not reach the caller, which still needs the original values to
    // clean up.
    m_install->getBundleZip(fileName, location);
    ORV_LOG_INFO(QStringLiteral("component name and component path are %1, %2").arg(fileName, location));
    const QStringList words{QStringLiteral("software"), QStringLiteral("sources"),
                            QStringLiteral("vib"),      QStringLiteral("get"),
                            QStringLiteral("-d"),       location + QLatin1Char('/') + fileName,
                            QStringLiteral("-n"),       QStringLiteral("orv")};
    QString version;
    int build = 0;
    // A bundle whose version cannot be read counts as not newer, so the agent does not replace
    // itself with a package it could not identify.
    if (!queryVersion(words, QDir(m_stagingDirectory).absoluteFilePath(kBuildVersionFile), version, build))
        return false;
    ORV_LOG_INFO(
        QStringLiteral("Available build number is %1 and current build number is %2").arg(build).arg(installedBuild));
    // Equal builds are not newer. An installed version without a readable build stands at 0, so
    // any positive build beats it.
    return installedBuild < build;
}

bool CQueuedComponentUpdate::writeComponentConfiguration(const HSharedPtr& configuration)
{
    if (!configuration)
        return false;
    const QString fileName = recordText(configuration, QStringLiteral("FileName"));
    const QString content = recordText(configuration, QStringLiteral("Content"));
    // Only a plain name inside the staging directory; CPrivateFile replaces
    // a link at that name and never writes through it.
    if (!CGlobal::isPlainFileName(fileName)) {
        ORV_LOG_ERROR(QStringLiteral("The configuration's file name [%1] is not a plain file name of the staging "
                                     "directory; it is not written")
                          .arg(fileName));
        return false;
    }
    const QString path = QDir(m_stagingDirectory).absoluteFilePath(fileName);
    if (!CPrivateFile::write(path, content.toUtf8())) {
        ORV_LOG_ERROR(QStringLiteral("Unable to open component configuration file for edit %1.").arg(path));
        return false;
    }
    return true;
}

// The text passes through base64, a JSON object and a check of its type before it becomes a file.
// {"Type":"file","FileName":"a.json","Content":"x"}, encoded, puts x into a.json in the staging
// directory. Each failure is logged and ends the method, but does not stop the deployment, as the
// caller gets no result.
void CQueuedComponentUpdate::applyConfiguration(const QString& encoded)
{
    if (encoded.isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("Component configuration is empty"));
        return;
    }
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(encoded.toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
    QByteArray text = decoded.decoded;
    const int nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    // decoded is true only when the whole text was valid base64; with the abort option one bad
    // character is enough to make it false. The record then stays null and is reported together
    // with text that is no JSON.
    const HSharedPtr record = decoded ? recordFromJsonObject(text) : HSharedPtr();
    if (!record) {
        ORV_LOG_ERROR(QStringLiteral("Component configuration data can not be converted to JSON data"));
        return;
    }
    if (recordText(record, QStringLiteral("Type")).compare(QLatin1String("File"), Qt::CaseInsensitive) != 0) {
        ORV_LOG_ERROR(QStringLiteral("Only file variable type is supported for component configuration"));
        return;
    }
    if (!writeComponentConfiguration(record))
        ORV_LOG_ERROR(QStringLiteral("Component Configuration file generation failed."));
}

bool CQueuedComponentUpdate::checkDownload(const HSharedPtr& component, const QString& path)
{
    // The transfer takes the file as whole at its first short chunk, so a
    // controller that ends early still leaves a file.
    const QFileInfo file(path);
    // isFile() follows a link to its target, so a link to a regular file would pass without the
    // separate question.
    if (!file.isFile() || file.isSymLink() || file.size() == 0) {
        ORV_LOG_ERROR(QStringLiteral("The downloaded component %1 is empty or missing").arg(path));
        return false;
    }
    // A component record without a size leaves nothing to compare: the file then passes as long as
    // it is not empty.
    bool ok = false;
    const qlonglong expected = component->getLongLongValue(M::kSizeBytes, ok);
    if (ok && expected != file.size()) {
        ORV_LOG_ERROR(QStringLiteral("The downloaded component %1 holds %2 bytes; the repository gives %3")
                          .arg(path)
                          .arg(file.size())
                          .arg(expected));
        return false;
    }
    return true;
}

// The decision comes back in install, not in the return value, which is 0 both ways. When install
// is false, the outcome is already written and the caller has nothing left to do for this
// component.
int CQueuedComponentUpdate::deployOwnPackage(const HSharedPtr& component, const QString& fileName, bool& install)
{
    ORV_LOG_INFO(QStringLiteral("Self Update is detected"));
    const QString available = recordText(component, M::kVersion).simplified();
    QString installed;
    int installedBuild = 0;
    // Set before the query, so that an installed version that cannot be read leaves it false and
    // leads to the "up to date" outcome below.
    install = false;
    if (readInstalledOwnVersion(installed, installedBuild)) {
        ORV_LOG_INFO(QStringLiteral("Available version is %1 and Installed version is %2.").arg(available, installed));
        install = isVersionHigher(available, installed, installedBuild, m_stagingDirectory, fileName);
    } else {
        ORV_LOG_ERROR(QStringLiteral("The installed agent's version cannot be read; its package counts as not newer"));
    }
    if (install) {
        // The flag is set before the package tool starts, because the finish after a self-update
        // reads it from the page. downloadAndDeployComponent() takes it back when the installation
        // ends without an outcome.
        bestEffort(m_interface->setBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate, true));
        return 0;
    }
    const QString text = QStringLiteral("Component (%1) is already up to date. skipping the update").arg(fileName);
    setOutcome(S::kComplete, text, kMsgIdAlreadyUpToDate);
    ORV_LOG_INFO(QStringLiteral("Component state to be set to %1").arg(S::kComplete));
    ORV_LOG_INFO(QStringLiteral("Component results set to %1").arg(kMsgIdAlreadyUpToDate));
    say(text);
    audit(text, AuditCode::kApplicationLog, QStringLiteral("Application Log"), true);
    return 0;
}

// Returns 0 with a checked file in the staging directory. Any other value means that the refusal
// is already written to the body, so the caller just returns it.
int CQueuedComponentUpdate::downloadInto(const HSharedPtr& component, const QString& fileName)
{
    say(QStringLiteral("Downloading component %1 to staging directory").arg(fileName), 0, int(LogDestination::Service));
    // The mode may have changed since the walk began.
    QString why;
    if (!CGlobal::checkStagingDirectory(m_stagingDirectory, true, &why)) {
        ORV_LOG_ERROR(QStringLiteral("The staging directory %1 is refused (%2); nothing is downloaded")
                          .arg(m_stagingDirectory, why));
        return refuseComponent(kMsgIdUpdateFailed);
    }
    // The controller's blob offsets are 32 bits wide: such a file could only
    // be refused at its 4 GiB mark, after the whole transfer up to there.
    bool sized = false;
    const qlonglong size = component->getLongLongValue(M::kSizeBytes, sized);
    // UINT32_MAX is 4294967295: a component of exactly that size is still tried, one byte more is
    // refused. A record without a size goes on to the download.
    if (sized && size > qlonglong(UINT32_MAX)) {
        ORV_LOG_ERROR(QStringLiteral("The component %1 holds %2 bytes, more than a download can carry (4 GiB); it "
                                     "is not downloaded")
                          .arg(fileName)
                          .arg(size));
        say(QStringLiteral("Downloading component %1 to staging directory failed").arg(fileName), 1);
        return refuseComponent(kMsgIdUpdateRepositoryUnavailable);
    }
    const QString path = QDir(m_stagingDirectory).absoluteFilePath(fileName);
    const int downloaded = m_updateTask.downloadComponent(recordText(component, M::kComponentUri), path);
    // A transfer that reports success is not enough: the file itself must pass checkDownload(),
    // and a file that fails there is cleaned up and refused like a broken transfer.
    if (downloaded != 0 || !checkDownload(component, path)) {
        say(QStringLiteral("Downloading component %1 to staging directory failed").arg(fileName), 1);
        ORV_LOG_INFO(QStringLiteral("Component state is set to %1, Component download failed").arg(S::kException));
        const QFileInfo left(path);
        // exists() does not see a link whose target is missing, hence the second test. What is
        // left must go, or a broken file would lie under the name of a good download.
        if ((left.exists() || left.isSymLink()) && !CGlobal::removeFile(path))
            ORV_LOG_INFO(QStringLiteral("Failed to delete partially downloaded file %1").arg(path));
        // The disk is measured after the attempt to remove the partial file, so the free space in
        // the message includes what that removal gave back.
        if (downloaded == RestResult::kLocalDiskFull) {
            // The repository had the file: the task's log must say where it
            // went wrong.
            const QStorageInfo disk(m_stagingDirectory);
            const QString full =
                QStringLiteral("Downloading component %1 failed on this host: the local disk of the "
                               "staging directory %2 (%3, mounted at %4) is full, %5 bytes free. "
                               "Free space on it and run the update again")
                    .arg(fileName, m_stagingDirectory, QString::fromLocal8Bit(disk.device()), disk.rootPath())
                    .arg(disk.bytesAvailable());
            ORV_LOG_ERROR(full);
            refuseComponent(kMsgIdUpdateRepositoryUnavailable);
            // This must follow refuseComponent(), which sets the state and message id but no log
            // text. The message id alone speaks of the repository, so this text is what points to
            // the local disk.
            m_run.body->setString(M::kJsonResultLog, full);
            return MessageCode::kNoInstallOutcome;
        }
        return refuseComponent(kMsgIdUpdateRepositoryUnavailable);
    }
    say(QStringLiteral("Downloading component %1 to staging directory successful").arg(fileName));
    return 0;
}

// Must succeed right before the package tool is started. On false nothing has been installed, and
// the caller leaves without writing an outcome.
bool CQueuedComponentUpdate::recordInstalling(const QString& fileName)
{
    // Killed from here on, nobody knows what the package tool did: an
    // installation the record cannot say so of is not started.
    m_run.record.phase = CQueuedUpdateRecord::Phase::Installing;
    if (m_run.saveRecord())
        return true;
    // The phase is put back so that the record in memory does not speak of an installation that
    // never began.
    m_run.record.phase = CQueuedUpdateRecord::Phase::Started;
    ORV_LOG_ERROR(QStringLiteral("The walk's record cannot be saved (%1): the component %2 is not installed; the next "
                                 "cycle tries again")
                      .arg(m_run.recordErrorText(), fileName));
    return false;
}

// Runs the steps in a fixed order and stops at the first that fails. A refusal returns the "no
// outcome" code with the body filled. A stopping service or an unsaved record returns 1 and leaves
// the body alone, as nothing was decided about the component. Otherwise the result is that of
// deployComponent(), or 0 for an own package that is not newer.
int CQueuedComponentUpdate::downloadAndDeployComponent(const HSharedPtr& item, int timeLimitMs)
{
    bool ok = false;
    const HSharedPtr component = item->getHIntentValue(M::kComponent, ok);
    if (!component) {
        ORV_LOG_ERROR(QStringLiteral("%1 entry is NULL").arg(M::kComponent));
        return refuseComponent(kMsgIdUpdateBadParameter);
    }
    ORV_LOG_INFO(QStringLiteral("Component Content  : %1").arg(CVMOUpdateTask::loggableText(*component)));
    if (!TaskItemChecks::isUpdatableByAgent(component)) {
        ORV_LOG_INFO(
            QStringLiteral("Component state is set to %1, Component not to be updated by Agent").arg(S::kException));
        return refuseComponent(kMsgIdUpdateBadParameter);
    }
    const QString fileName = recordText(component, M::kFilename);
    const QString parameters = recordText(component, M::kExecutionParameters);
    // The name becomes a path in the staging directory: nothing is fetched
    // to, or removed from, anywhere else.
    if (!CGlobal::isPlainFileName(fileName)) {
        ORV_LOG_ERROR(QStringLiteral("The component's file name [%1] is not a plain file name; nothing is downloaded")
                          .arg(fileName.left(256)));
        return refuseComponent(kMsgIdUpdateBadParameter);
    }
    const int downloaded = downloadInto(component, fileName);
    if (downloaded != 0)
        return downloaded;
    // A download can take long, so a stop may have been requested meanwhile. This is asked before
    // the package tool starts, because from then on an interruption leaves the result unknown.
    if (orvState().g_stopRequested) {
        ORV_LOG_INFO(QStringLiteral("The service is stopping: the component %1 is not installed now").arg(fileName));
        return 1;
    }

    if (!fileName.contains(QLatin1String(".zip"))) {
        say(QStringLiteral("The component is not a VMWARE component : %1").arg(fileName), 1);
        audit(QStringLiteral("%1 does not apply to VMWARE").arg(fileName), 0, QString(), false);
        return refuseComponent(kMsgIdUpdateInvalidOs);
    }
    // The display name decides, in any case and with runs of spaces reduced to one: " ORVANE
    // agent" counts as the agent's own package. The file name plays no part.
    const bool ownPackage = recordText(component, M::kName).simplified().contains(kOwnPackageName, Qt::CaseInsensitive);
    if (ownPackage) {
        bool install = false;
        const int skipped = deployOwnPackage(component, fileName, install);
        // With install true the own package goes through the same steps as any other component
        // from here on.
        if (!install)
            return skipped;
    }

    QStringList words;
    if (parameters.isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("Execution Parameters is empty"));
    } else {
        ORV_LOG_INFO(QStringLiteral("Execution Parameters is [%1]").arg(parameters));
        // Every single space parts two words, and quotes have no meaning here: "-a -b" becomes two
        // words, while two spaces in a row put an empty word between them.
        words = parameters.split(QLatin1Char(' '));
    }
    // The configuration file has to lie in the staging directory before the installation starts
    // there, so this comes ahead of deployComponent().
    applyConfiguration(recordText(component, M::kConfiguration));
    say(QStringLiteral("Deploying component (%1) with parameters (%2)").arg(fileName, words.join(QLatin1Char(' '))), 0,
        int(LogDestination::Service));

    if (!recordInstalling(fileName))
        return 1;
    QString logText;
    QString messageId;
    int processId = 0;
    const int result = m_install->deployComponent(m_stagingDirectory, fileName, words, false, logText, messageId,
                                                  processId, timeLimitMs);
    QString state;
    resultStateForCode(result, state);
    // The body carries the shortened log. The full text goes to the component's log file below,
    // and a failure to write that file does not change the outcome.
    setOutcome(state, truncateResultLog(logText), messageId);
    ORV_LOG_INFO(QStringLiteral("Component state to be set to %1").arg(state));
    ORV_LOG_INFO(QStringLiteral("Component results set to %1").arg(messageId));
    if (CInstall::writeComponentLog(fileName, logText) == 1)
        ORV_LOG_WARN(QStringLiteral("Writing component log failed for component %1").arg(fileName));
    if (messageId.contains(kMsgIdSystemResetRequired, Qt::CaseInsensitive)) {
        m_run.rebootRequired = true;
        m_run.rebootNeedThisRun = true;
    }
    say(QStringLiteral("Component (%1) deployment completed with (%2)").arg(fileName, messageId), 0,
        int(LogDestination::Service));
    // With no outcome there is no finished self-update to report later, so the flag set by
    // deployOwnPackage() is withdrawn. After any other result it stays set until
    // updateTaskItemAfterInstall() clears it.
    if (result == MessageCode::kNoInstallOutcome && ownPackage) {
        ORV_LOG_INFO(QStringLiteral("Setting isselfupdate flag to false as ORV component went into exception state"));
        bestEffort(m_interface->setBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate, false));
    }
    return result;
}

// Read from the page at each call and not kept in a member, so it reflects the changes the other
// methods make to the flag.
bool CQueuedComponentUpdate::isSelfUpdate()
{
    return m_interface->getBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate);
}

// Reports a self-update after the fact. The installation's result is not in memory here, so the
// state comes from the return code given to the constructor and the log from the component log
// file. The method always returns 0; success or failure is told by the body.
int CQueuedComponentUpdate::updateTaskItemAfterInstall(const HSharedPtr& item)
{
    m_run.body = HSharedPtr(new CHIntent);
    bool ok = false;
    // A return code text that is no number reads as 0.
    int code = m_returnCodeText.toInt(&ok, 10);
    if (!ok)
        code = 0;
    QString state;
    resultStateForCode(code, state);
    const QString log = CInstall::readComponentLogFile();
    // A failed self-update is no success.
    setOutcome(state, truncateResultLog(log), state == S::kException ? kMsgIdUpdateFailed : kMsgIdSuccess);
    // Flag and pid are cleared once the outcome is in the body, so that the next run does not take
    // the finished self-update for one still under way.
    bestEffort(m_interface->setBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate, false));
    bestEffort(m_interface->setInt(kNsZqOrv, ZqOrvMembers::kZqDqmPid, 0));
    // The name comes from the task item itself, not from a component record inside it as during
    // the deployment. The log just read is written again under that name.
    const QString fileName = recordText(item, M::kItemFilename);
    if (CInstall::writeComponentLog(fileName, log) == 1)
        ORV_LOG_WARN(QStringLiteral("Writing compont log failed for component %1").arg(fileName));
    return 0;
}
