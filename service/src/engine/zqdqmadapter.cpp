/*
 * This part of the adapter sets up its state, names the engine's log paths and collects logs. The
 * collection runs in a fixed order: choose a script, build its arguments, run it, find an archive
 * name in its output, put the prefix before that name and, when asked, copy the prefix's archives
 * to the agent's log folder and prune that folder. A failure up to the search for the name returns
 * false and leaves archivePath alone. The offline path first finds out which kind of engine is
 * staged, then collects and hands the archive to the upload.
 */
#include "engine/zqdqmadapter.h"

#include "orv/fixedpaths.h"
#include "orv/globalfiles.h"
#include "orv/globalprocess.h"
#include "orv/globalsafepath.h"
#include "orv/globalstaging.h"
#include "orv/log.h"
#include "orv/messagecodes.h"
#include "orv/processstate.h"
#include "orv/updateengineconstants.h"
#include "resources/koxinterface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace {

// Five minutes.
constexpr int kGatherLogsTimeoutMs = 300000;
constexpr int kArchivesKept = 6;
const QString kArchiveFolderName = QStringLiteral("logs");
const QString kDebugLogFolderName = QStringLiteral("dqm");

// The files a staged engine is complete with, in the order they are checked.
QStringList engineFiles(bool debranded)
{
    QStringList files{kZqOnCfgTool, debranded ? kDqmBinary : kZqDqmBinary, kZqOnCfgLibrary,
                      debranded ? QStringLiteral("dqm_service_x64") : QStringLiteral("zqdqm_service_x64"),
                      kGatherLogsScript};
    // The debranded engine brings the controller's REST tool with it.
    if (debranded)
        files << QStringLiteral("vmorest") << QStringLiteral("vmorest_kvat.so") << QStringLiteral("redfish.conf");
    return files;
}

QString flag(bool value)
{
    return QString::number(value ? 1 : 0);
}

// The newest six archives stay in the agent's archive folder.
void pruneArchiveFolder(const QString& folder)
{
    // Sorted newest first, so the entries from index 6 on are the oldest: of eight archives, those
    // at 6 and 7 are removed. The limit counts both file kinds and all prefixes together.
    const QFileInfoList archives = QDir(folder).entryInfoList(
        {QStringLiteral("*_*DQM_ORV_Logs_*.zip"), QStringLiteral("*_*DQM_ORV_Logs_*.tar.gz")}, QDir::Files, QDir::Time);
    for (int i = kArchivesKept; i < archives.size(); ++i)
        QFile::remove(archives.at(i).absoluteFilePath());
}

// The prefix's .tar.gz archives of the script's folder into the archive
// folder, an archive already there of the same name replaced.
void copyArchives(const QString& scriptFolder, const QString& prefix)
{
    const QString archiveFolder = orvState().g_logDir.filePath(kArchiveFolderName);
    // The prefix "Stage" picks "Stage_DQM_ORV_Logs_1.tar.gz" but neither a zip nor
    // "Stage_ZQDQM_Logs_1.tar.gz"; those stay in the script's folder.
    const QStringList filters{prefix + QStringLiteral("_*DQM_ORV_Logs_*.tar.gz")};
    // Root writes into it: made owner-only, or refused when another user
    // could have placed it.
    QString why;
    if (!CGlobal::makeSafeFolder(archiveFolder, 0700, &why)) {
        ORV_LOG_ERROR(QStringLiteral("The folder %1 cannot be used: %2").arg(archiveFolder, why));
        ORV_LOG_ERROR(QStringLiteral("Gatherlogs copy failed\n"));
        return;
    }
    // The names come from the script's folder and the removal is in the archive folder, so
    // archives under other names are left for the pruning to judge.
    for (const QString& name : QDir(scriptFolder).entryList(filters, QDir::Files))
        CGlobal::removeFile(archiveFolder + QLatin1Char('/') + name);
    if (CGlobal::copyDirectoryWithExclusions(scriptFolder, archiveFolder, filters, false, false, false, QStringList(),
                                             0))
        ORV_LOG_INFO(QStringLiteral("Gatherlogs copied to %1 directory successfully\n").arg(archiveFolder));
    else
        ORV_LOG_ERROR(QStringLiteral("Gatherlogs copy failed\n"));
    // Reached after a failed copy as well, but not when the folder was refused above.
    pruneArchiveFolder(archiveFolder);
}

}  // namespace

CZQDQMAdapter::CZQDQMAdapter(const QString& reportDirectory, const QString& sourcePath, CKOXInterface* koxInterface,
                             CKOXAdapter* koxAdapter, bool offlineMode, bool debranded)
    : m_sourcePath(sourcePath), m_reportDirectory(reportDirectory), m_koxInterface(koxInterface),
      m_koxAdapter(koxAdapter), m_hasFailedDependencies(false), m_hasOmittedComponents(false),
      m_offlineMode(offlineMode), m_isDebranded(debranded), m_engineFiles(engineFiles(debranded))
{}

CZQDQMAdapter::~CZQDQMAdapter() = default;

QString CZQDQMAdapter::getDqmLogDirectory(bool debranded)
{
    return QString::fromLatin1(debranded ? FixedPaths::kDqmLogDir : FixedPaths::kZqDqmLogDir);
}

QString CZQDQMAdapter::getInstallDetailsFilePath(bool debranded)
{
    const QString name =
        debranded ? QStringLiteral("DQM_InstallDetails.xml") : QStringLiteral("ZQDQM_InstallDetails.xml");
    return QDir(getDqmLogDirectory(debranded)).absolutePath() + QLatin1Char('/') + name;
}

bool CZQDQMAdapter::isDebrandedDqm(const QString& stagingDirectory)
{
    QStringList versions;
    // The version list is there because the call needs it and is dropped; the returned code alone
    // decides, and any code but the debranded one counts as the other engine.
    return CGlobal::readDQMVersion(stagingDirectory, versions) == MessageCode::kDqmDebrandedVersion;
}

bool CZQDQMAdapter::gatherlogs(const QString& prefix, bool useStagedScript, bool copyToArchiveFolder,
                               const QString& stagingDirectory, QString& archivePath, bool agentLogs,
                               bool debugLogFolder)
{
    const QString stagedScript = QDir(stagingDirectory).filePath(kGatherLogsScript);
    const QString agentScript = orvState().g_applicationDir.filePath(kGatherLogsScript);
    const bool stagedExists = QFileInfo(stagedScript).isFile();
    const bool agentExists = QFileInfo(agentScript).isFile();
    ORV_LOG_INFO(QStringLiteral("file exists %1\n").arg(flag(stagedExists)));
    ORV_LOG_INFO(QStringLiteral("app file exists %1").arg(flag(agentExists)));

    // The staged copy runs as root only from a place nobody else can have
    // changed; the agent's own copy serves otherwise.
    QString why;
    // The path check comes last, so it runs only for a script that exists and was asked for. The
    // warning below relies on this: its reason is filled in by that check.
    const bool stagedUsable = stagedExists && useStagedScript && CGlobal::isSafePath(stagedScript, &why);
    if (stagedExists && useStagedScript && !stagedUsable)
        ORV_LOG_WARN(QStringLiteral("The staged %1 is not run: %2").arg(stagedScript, why));
    QString script;
    if (stagedUsable)
        script = stagedScript;
    else if (agentExists)
        script = agentScript;
    if (script.isEmpty()) {
        ORV_LOG_WARN(QStringLiteral("Unable to collect logs ; gatherlogs file doesn't exist \n"));
        return false;
    }
    // The script runs in its own folder, and the archive it names is looked for, renamed and
    // copied from there.
    const QString folder = QFileInfo(script).absolutePath();

    QStringList arguments;
    if (debugLogFolder) {
        // A canonical path is empty when the folder does not exist, so the staging directory then
        // serves as the base.
        QString base = orvState().g_tempDir.canonicalPath();
        if (base.isEmpty()) {
            ORV_LOG_INFO(
                QStringLiteral("TEMP path is empty passing %1 as debuglogdir to gatherlog").arg(stagingDirectory));
            base = stagingDirectory;
        }
        const QString debugFolder = base + QLatin1Char('/') + kDebugLogFolderName;
        ORV_LOG_INFO(QStringLiteral("Path for dqm debug log directory: %1").arg(debugFolder));
        arguments << QStringLiteral("--debuglogdir") << debugFolder;
    }
    if (agentLogs)
        arguments << QStringLiteral("-orvlogs");
    ORV_LOG_INFO(
        QStringLiteral("In gatherlogs(); programName=%1 argList=%2").arg(script, arguments.join(QLatin1Char(' '))));

    QByteArray output;
    QByteArray errorOutput;
    int exitCode = 0;
    // The exit code is received but does not decide the result: once the script has run to its
    // end, its output has to name an archive.
    if (!CGlobal::runProcessWithExitCode(folder, script, arguments, output, errorOutput, exitCode,
                                         kGatherLogsTimeoutMs)) {
        ORV_LOG_WARN(QStringLiteral("Error while running gatherlogs process"));
        return false;
    }

    // The dot does not match a line break, so a match stays within one line of the output and
    // reaches to the last fitting ending on it. From "Created DQM_ORV_Logs_12.zip now" it takes
    // "DQM_ORV_Logs_12.zip".
    static const QRegularExpression archiveName(
        QStringLiteral("(ZQDQM_Logs_.+zip|ZQDQM_Logs_.+tar.gz|DQM_ORV_Logs_.+zip|DQM_ORV_Logs_.+tar.gz)"));
    const QRegularExpressionMatch match = archiveName.match(QString::fromLocal8Bit(output));
    // The name is a file of the script's folder: one that leads elsewhere
    // would make the caller move, upload and delete some other file.
    const QString name = match.hasMatch() ? match.captured(1) : QString();
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) {
        ORV_LOG_WARN(QStringLiteral("Error while locating logs file \n"));
        return false;
    }

    // The prefix "Stage" and the name "DQM_ORV_Logs_12.tar.gz" give
    // "Stage_DQM_ORV_Logs_12.tar.gz", the form that the copy and the pruning search for.
    const QString newName = prefix + QLatin1Char('_') + name;
    const QString source = folder + QLatin1Char('/') + name;
    const QString target = folder + QLatin1Char('/') + newName;
    // An archive of an earlier run under the new name would stay in place
    // of this one.
    if (QFileInfo::exists(source))
        CGlobal::removeFile(target);
    // QFile::rename does not overwrite an existing file, which is why the target has to be out of
    // the way by now.
    QFile::rename(source, target);
    archivePath = target;
    ORV_LOG_INFO(QStringLiteral("Logs file name: %1").arg(archivePath));

    // This has to follow the rename, since the copy finds archives by their prefix; earlier ones
    // still in the folder under the same prefix go along. A failed copy is logged and does not
    // change the result.
    if (copyToArchiveFolder)
        copyArchives(folder, prefix);
    return true;
}

int CZQDQMAdapter::gatherOfflineLogs(CKOXInterface& koxInterface, const QString& stagingDirectory,
                                     const QString& stateText)
{
    ORV_LOG_INFO(QStringLiteral("Started Generation of Gatherlogs for Offline : gatherOfflineLogs()\n"));
    const bool debranded = isDebrandedDqm(stagingDirectory);
    QString archive;
    // The agent's own script is used and nothing is copied to the archive folder. The agent's logs
    // are always asked for, the debug folder only with a debranded engine.
    if (!gatherlogs(stateText, false, false, stagingDirectory, archive, true, debranded)) {
        ORV_LOG_ERROR(QStringLiteral("Unable to gatherlogs"));
        return 1;
    }
    return koxInterface.uploadOfflineLogs(stagingDirectory, archive);
}
