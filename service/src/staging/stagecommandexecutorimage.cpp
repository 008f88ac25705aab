// The stage's first phase: from "UriBaseline" to a mounted image, its
// package folder, its package database and the engine adapter of the run;
// and the closing steps that give the image back.
#include "orv/clock.h"
#include "orv/controllerconstants.h"
#include "orv/fixedpaths.h"
#include "orv/globaldatabase.h"
#include "orv/globalfiles.h"
#include "orv/globalsafepath.h"
#include "orv/globalstaging.h"
#include "orv/log.h"
#include "orv/messagecodes.h"
#include "orv/taskstateconstants.h"
#include "pages/settingsmembers.h"
#include "pages/zqorvmembers.h"
#include "resources/koxinterface.h"
#include "rest/restresult.h"
#include "staging/stagecommandexecutor.h"
#include "staging/stagecommandexecutorrun.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// Bounds the retries, not the attempts: with the first try included, at most 11 mounts are made.
constexpr qint64 kMostRetries = 10;
// Mounting and dismounting must name the same device, so mountImage and releaseImage share this
// constant.
const QString kDvd = QStringLiteral("DVD");
const QString kDatabaseName = QStringLiteral("BaselineDB.pdb");

// Both the scheme and the ending are required, in upper or lower case. The ending is tested on the
// last four characters, so an address with a query after .iso is refused.
bool isImageUrl(const QString& uri)
{
    return (uri.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
            uri.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) &&
           uri.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive);
}

}  // namespace

qint64 CStageCommandExecutor::settingsInteger(const QString& member)
{
    // The narrow read throws for a missing member; the page's own 64-bit
    // value is what counts.
    const int narrow = m_koxInterface->getInt(kNsSettings, member);
    // The flag tells whether the 64-bit read succeeded; if it did not, the narrow value read above
    // is returned. A setting of 5,000,000,000 does not fit an int, which is why the wide value is
    // preferred.
    bool ok = false;
    const qint64 wide = m_koxInterface->getNamespace(kNsSettings).getLongLong(member, ok);
    return ok ? wide : narrow;
}

// Fills the run step by step, each step building on the fields set before it. A non-zero return
// means the status is already set. The imageMounted and stagingUsed flags are raised as soon as
// they hold, so a later refusal still leaves them true in the run.
int CStageCommandExecutor::stageImage(Run& run)
{
    QString state = kRequestStateStageFailed;
    run.uri = m_koxInterface->getString(kNsSettings, SettingsMembers::kUriBaseline);
    // Masking changes its argument in place, so it works on a copy. Messages and logs use the
    // masked text, while the mount needs the full address.
    run.maskedUri = run.uri;
    CGlobal::maskUriCredentials(run.maskedUri);
    if (!isImageUrl(run.uri))
        return setStageStatus(state, QStringLiteral("Invalid baselineuri provided. Staging failed"),
                              MessageCode::kInvalidBaselineUri, false, MessageCode::kInvalidBaselineUriDetail,
                              {run.maskedUri});

    const int mounted = mountImage(run);
    // A connection limit gets its own message code, so a busy virtual media device can be told
    // from other mount failures.
    if (mounted != 0)
        return setStageStatus(state, QStringLiteral("ISO Mounting failed; Staging Failed"),
                              mounted == RestResult::kConnectionLimit ? MessageCode::kVirtualMediaBusy
                                                                      : MessageCode::kVirtualMediaMountingFailed,
                              false, MessageCode::kNoAdditionalMessage, {});
    run.imageMounted = true;
    updateGranularStatus(MessageCode::kVirtualMediaMountSuccessful, QString(), true);
    if (m_zephranMode)
        ORV_LOG_INFO(QStringLiteral("ISO already mounted in Offline Mode."));
    else
        ORV_LOG_INFO(QStringLiteral("Mounting ISO successful; mounted at %1\n").arg(run.mountPoints.value(0)));

    // Leaves the package folder empty when no mount point has one. The lines below test for that,
    // as appending to an empty path would give /x64 at the root of the file system. The refusal
    // itself comes further down, at the bundle test.
    findPackageFolder(run);
    run.stagingDirectory = m_koxInterface->getString(kNsZqOrv, ZqOrvMembers::kStagingDirectory);
    run.x64Folder = run.packageFolder.isEmpty() ? QString() : run.packageFolder + QStringLiteral("/x64");
    run.debranded = !run.packageFolder.isEmpty() && CZQDQMAdapter::isDebrandedDqm(run.packageFolder);

    const int refused = checkStagingFolder(run.stagingDirectory);
    if (refused != 0)
        return refused;
    // Set only after the folder was accepted; a refused staging directory leaves the run without
    // this mark.
    run.stagingUsed = true;
    // Only a database that timed out ends the stage here. Other trouble with it returns 0 and the
    // stage goes on without its answer.
    const int unread = readPackageDatabase(run);
    if (unread != 0)
        return unread;
    // The staging directory is the source only when all three hold: no usable database, not
    // debranded, not offline. A usable database, for example, is enough by itself to select the
    // package folder.
    run.engineSource =
        !run.databaseUsable && !run.debranded && !m_zephranMode ? run.stagingDirectory : run.packageFolder;
    // Created ahead of the image tests below, so the run has its adapter even when one of them
    // refuses the image. stageEngine later asks it for the engine version.
    run.dqm.reset(new CZQDQMAdapter(run.stagingDirectory, run.engineSource, m_koxInterface, m_adapter, m_zephranMode,
                                    run.debranded));
    ORV_LOG_INFO(QStringLiteral("zqdqmPath=%1").arg(run.packageFolder));

    // The empty test must come first: it keeps the bundle lookup from being made with an empty
    // path.
    if (run.packageFolder.isEmpty() || CZQDQMAdapter::isBundleXmlMissing(run.packageFolder))
        return setStageStatus(state, QStringLiteral("Mounted ISO is not an KPF image\nStaging Failed"),
                              MessageCode::kBaselineUriIsNotKpf, false, MessageCode::kBaselineUriIsNotKpfDetail,
                              {run.maskedUri});
    // The two names must match the prefixes used by engineFiles, or an image could pass here and
    // its binary still not be copied.
    const QString engine =
        run.x64Folder + (run.debranded ? QStringLiteral("/dqm_bin_x64") : QStringLiteral("/zqdqm_bin_x64"));
    if (!QFileInfo(engine).isFile())
        return setStageStatus(state, QStringLiteral("Mounted KPF does not contain DQM; Staging Failed"),
                              MessageCode::kZqDqmExecutionError, false, MessageCode::kNoAdditionalMessage, {});
    return 0;
}

// Returns 0 once an image is available, otherwise the result of the last mount attempt. The caller
// turns that into a status, so none is set here.
int CStageCommandExecutor::mountImage(Run& run)
{
    if (m_zephranMode) {
        ORV_LOG_INFO(QStringLiteral("Staging operation being performed in Offline Mode. Mounting of ISO will be "
                                    "skipped"));
        // Offline the media directory stands in as the only mount point and no mounter is created,
        // which leaves releaseImage nothing to dismount.
        run.mountPoints = QStringList{QString::fromLatin1(FixedPaths::kOfflineMediaDir)};
        return 0;
    }
    // Outside 0 to 10 the nearer bound; a negative delay is none.
    const qint64 retries =
        std::min(std::max<qint64>(settingsInteger(SettingsMembers::kStageRetryCount), 0), kMostRetries);
    // The setting is in seconds: 30 becomes 30,000 ms, and -5 becomes 0, a retry without a pause.
    const qint64 delayMs = std::max<qint64>(settingsInteger(SettingsMembers::kStageRetryDelay), 0) * 1000;
    run.mounter.reset(new CIsoMounter(m_adapter));
    qint64 left = retries;
    // The loop has no end condition and leaves only by its returns. With 2 retries, attempts 1, 2
    // and 3 run with 2, 1 and 0 left, and the third failure is returned.
    for (int attempt = 1;; ++attempt) {
        printAndLog(QStringLiteral("Mounting Baseline URI %1...").arg(run.maskedUri), true, true, 0, 0);
        ORV_LOG_INFO(QStringLiteral("Baseline URI [%1] mount attempt %2 retry count %3\n")
                         .arg(CGlobal::lastPathComponent(run.maskedUri))
                         .arg(attempt)
                         .arg(left));
        const int result = run.mounter->mountISO(run.uri, run.mountPoints, kDvd);
        if (result == 0)
            return 0;
        // A busy device only adds a message; it uses up retries like other failures.
        if (result == RestResult::kConnectionLimit)
            printAndLog(QStringLiteral("Vmo Virtual Media is busy"), true, true, 0, 0);
        // Tested before the sleep, so the last failure is returned without another wait.
        if (left <= 0)
            return result;
        updateGranularStatus(MessageCode::kVirtualMediaMountRetry, QString(), true);
        // The attempt that just failed has the same number as the retry to come, as the first try
        // is not a retry: after attempt 1 this announces retry 1.
        printAndLog(QStringLiteral("Mount attempt failed sleeping for %1 seconds before retry %2 out of total %3 "
                                   "retries.")
                        .arg(delayMs / 1000)
                        .arg(attempt)
                        .arg(retries),
                    true, true, 0, 0);
        CClock::current()->sleepMs(delayMs, CClock::Purpose::General);
        --left;
    }
}

// The first match wins, by mount point and then by folder. Within one mount point /packages is
// preferred, but /zq/swpackages on an earlier mount point beats /packages on a later one.
void CStageCommandExecutor::findPackageFolder(Run& run)
{
    for (const QString& mountPoint : run.mountPoints) {
        for (const QString& folder : {QStringLiteral("/packages"), QStringLiteral("/zq/swpackages")}) {
            if (QFileInfo(mountPoint + folder).isDir()) {
                run.packageFolder = mountPoint + folder;
                return;
            }
        }
    }
}

// Returns non-zero only when the database timed out. A return of 0 does not mean it was read: that
// is told by databaseUsable.
int CStageCommandExecutor::readPackageDatabase(Run& run)
{
    const QString imageDatabase = run.packageFolder + QStringLiteral("/db");
    // With an empty package folder the path above would be /db at the root, so emptiness is tested
    // before the directory lookup.
    if (run.packageFolder.isEmpty() || !QFileInfo(imageDatabase).isDir() || run.debranded || m_zephranMode)
        return 0;
    const QString stagedDatabase = run.stagingDirectory + QStringLiteral("/db");
    // The database is read from a copy in the staging directory, which is why checkStagingFolder
    // has to run first. A failed copy is logged and does not fail the stage.
    if (!CGlobal::copyDirectoryWithExclusions(imageDatabase, stagedDatabase, {kDatabaseName}, false, true, false,
                                              QStringList(), int(kBudgetMs))) {
        ORV_LOG_ERROR(QStringLiteral("Copying BaselineDB.pdb file to staging directory failed."));
        return 0;
    }
    const QString database = stagedDatabase + QLatin1Char('/') + kDatabaseName;
    // Tested apart from the copy's result: a copy that left no such file also means going on
    // without the database.
    if (!QFileInfo(database).isFile())
        return 0;
    const int read = getApplicableComponents(run.applicable, database, run.packageFolder);
    run.databaseUsable = read == 0;
    // A database that holds the stage has no answer to fall back on.
    if (read == CGlobal::kBaselinePackagesTimedOut) {
        QString state = kRequestStateStageFailed;
        return setStageStatus(
            state,
            QStringLiteral("The package database BaselineDB.pdb of the image gave no answer within 60 "
                           "seconds; Staging Failed"),
            MessageCode::kStagingTimeOutOccurred, false, MessageCode::kNoAdditionalMessage, {});
    }
    if (!run.databaseUsable) {
        ORV_LOG_INFO(QStringLiteral("Unable to read self discovery components from BaselineDB.pdb, all components "
                                    "will be downloaded."));
        run.applicable.clear();
    }
    return 0;
}

// Returns 0 for an accepted folder, otherwise the value of the published status.
int CStageCommandExecutor::checkStagingFolder(const QString& stagingDirectory)
{
    // Nothing is cleared, created or copied in a folder that another user
    // could have placed or can change. A fresh host gets the folder here,
    // before the package database is copied into it.
    QString why;
    if (CGlobal::checkStagingDirectory(stagingDirectory, true, &why))
        return 0;
    // The reason for the refusal goes to the log only; the status names just the folder.
    ORV_LOG_ERROR(QStringLiteral("The staging directory %1 is refused: %2").arg(stagingDirectory, why));
    QString state = kRequestStateStageFailed;
    return setStageStatus(state, QStringLiteral("Staging directory creation failed; stage failed"),
                          MessageCode::kStagingDirectoryCreationFailed, false,
                          MessageCode::kStagingDirectoryCreationFailedDetail, {stagingDirectory});
}

// The result of the stage matters offline only, where a failure collects logs. Online the image is
// dismounted after success and failure alike.
void CStageCommandExecutor::releaseImage(Run& run, int result)
{
    // Success has two forms here, plain 0 and the message code for it, and neither may trigger the
    // log collection.
    const bool succeeded = result == 0 || result == MessageCode::kSuccess;
    if (m_zephranMode) {
        if (succeeded)
            return;
        if (CZQDQMAdapter::gatherOfflineLogs(*m_koxInterface, run.stagingDirectory, QStringLiteral("Stage")) == 0)
            printAndLog(QStringLiteral("Successful collection of gatherlogs during offline mode"), true, true, 0, 0);
        else
            printAndLog(QStringLiteral("Collection of gatherlogs during offline mode failed"), true, true, 1, 0);
        return;
    }
    ORV_LOG_INFO(QStringLiteral("Dismounting ISO\n"));
    // There is no mounter when the stage ended before mounting began, for instance on an invalid
    // address. A failed dismount is logged and leaves the outcome of the stage as it was.
    if (run.mounter && run.mounter->dismountISO(kDvd) != 0)
        ORV_LOG_INFO(QStringLiteral("Dismounting ISO failed\n"));
}
