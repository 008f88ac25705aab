// The stage's second phase: the update engine's files copied from the
// image within the budget, verified, and its version checked.
#include "orv/globalfiles.h"
#include "orv/globalsystem.h"
#include "orv/log.h"
#include "orv/messagecodes.h"
#include "orv/taskstateconstants.h"
#include "staging/stagecommandexecutor.h"
#include "staging/stagecommandexecutorrun.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Reserve in bytes on top of twice the size of the files. Files of 300,000,000 bytes therefore ask
// for 2 * 300,000,000 + 1,000,000,000 = 1,600,000,000 free bytes.
constexpr quint64 kEngineMargin = 1000000000;

// These are name filters, not paths: copyDqmFiles applies the same list to the package folder and
// to its x64 folder, so an entry need not be present in both. Only the names built from the prefix
// differ between the two kinds of image; a debranded one has dqm_bin_x64 where the other has
// zqdqm_bin_x64.
QStringList engineFiles(bool debranded)
{
    const QString prefix = debranded ? QStringLiteral("dqm_") : QStringLiteral("zqdqm_");
    return {QStringLiteral("gatherlogs.sh"),           QStringLiteral("zqoncfg"),
            prefix + QStringLiteral("bin_x64"),        QStringLiteral("libzqoncfg64.so"),
            prefix + QStringLiteral("drop_table_x64"), prefix + QStringLiteral("migration_x64"),
            prefix + QStringLiteral("service_x64"),    QStringLiteral("*dqm*_b*.txt")};
}

// Only the debranded branch of copyDqmFiles uses this list, so the empty list returned for other
// images is never handed to a copy.
QStringList toolFiles(bool debranded)
{
    if (!debranded)
        return {};
    return {QStringLiteral("vmorest_kvat.so"), QStringLiteral("vmorest"), QStringLiteral("vmorest.conf"),
            QStringLiteral("redfish.conf")};
}

// Counted in the disk space check together with the engine, but copied last, once the engine has
// been verified and its version accepted.
const QStringList kLanguageFiles{QStringLiteral("zqapi_cn.qm"), QStringLiteral("zqapi_en.qm"),
                                 QStringLiteral("zqapi_ja.qm"), QStringLiteral("masterdependency.xml"),
                                 QStringLiteral("platformdependency.xml")};

// The names carry no debranded variant: the same four are looked for whatever prefix the engine
// binaries have.
const QStringList kHashLists{QStringLiteral("dqm_linux64.hash"), QStringLiteral("dqm_linux64.compsig"),
                             QStringLiteral("dqm_aggr_linux64.hash"), QStringLiteral("dqm_aggr_linux64.compsig")};

const QString kCatalogue = QStringLiteral("DQMRegistryEN.json");

}  // namespace

// Needs the run as stageImage leaves it: package folder, staging directory, the debranded flag and
// the engine adapter. Returns 0 when every step passed; a failing step publishes its status and
// ends the phase with that value. The signature check stands ahead of the version query, so a copy
// that fails it is never asked for its version.
int CStageCommandExecutor::stageEngine(Run& run)
{
    QString state = kRequestStateStageFailed;
    const QStringList engine = engineFiles(run.debranded);
    const QStringList tools = toolFiles(run.debranded);
    quint64 required = 0;
    // The value of required is written only when the check refuses, so the number in the message
    // is the computed need and not the 0 set above.
    if (!checkDiskSpaceForDqm(run.packageFolder, engine + kLanguageFiles, run.stagingDirectory, required))
        return setStageStatus(state,
                              QStringLiteral("Insufficient available disk space to copy DQM files; Staging Failed"),
                              MessageCode::kInsufficientDiskSpace, false, MessageCode::kInsufficientDiskSpaceDetail,
                              {run.stagingDirectory, QString::number(required)});

    // Both texts are built up front because the engine copy and the later language file copy hand
    // the same pair to publishCopyFailure.
    const QString notCopied = QStringLiteral("DQM could not be copied to staging directory; Staging Failed");
    const QString notInTime =
        QStringLiteral("DQM could not be copied to staging directory in the alloted time for Staging; Staging Failed");
    int result = copyDqmFiles(run.packageFolder, run.stagingDirectory, run.debranded, engine, tools);
    if (result != 0) {
        const int published = publishCopyFailure(notCopied, notInTime);
        // A result of 1 comes from the first two copies of copyDqmFiles, which set no status
        // themselves, so the published value is returned. Another non-zero result is what
        // setStageStatus gave for the tools or drivers, and it is passed on unchanged.
        return result == 1 ? published : result;
    }
    // The check reads the staging directory, not the image, so it covers the files as they
    // arrived. The hash lists and, for a debranded image, the tools and drivers must already have
    // been copied there.
    if (m_securityUtility->verifyDqmFiles(run.stagingDirectory) != 0) {
        result =
            setStageStatus(state, QStringLiteral("Signature verification of DQM files failed; Staging Failed"),
                           MessageCode::kDqmSecurityVerificationFailed, false, MessageCode::kNoAdditionalMessage, {});
        return result;
    }
    // Despite the variable's name this is a status and not a version number: 0 accepts the engine,
    // and the other values serve as message codes below.
    const int version = run.dqm->getDqmVersion();
    switch (version) {
    case 0:
        break;
    case MessageCode::kZqDqmVersionMismatch:
        return setStageStatus(state,
                              QStringLiteral("Version of DQM in the baseline ISO is lower than 7.4; Staging Failed"),
                              version, false, MessageCode::kNoAdditionalMessage, {});
    case MessageCode::kDqmVersionMismatchInHighSecurityMode:
        return setStageStatus(state,
                              QStringLiteral("Version of DQM in the baseline ISO is lower than 8.1.0; in higher "
                                             "security modes, the minimum required version of DQM is 8.1.0; Staging "
                                             "Failed"),
                              version, false, MessageCode::kNoAdditionalMessage, {});
    // A value that is neither 0 nor one of the two mismatch codes ends here and becomes the
    // message code of the status as it is.
    default:
        return setStageStatus(state, QStringLiteral("Unable to execute DQM to verify DQM version; Staging Failed"),
                              version, false, MessageCode::kNoAdditionalMessage, {});
    }
    // Language files follow only after the engine is accepted, so a refused engine costs no time
    // on them. This copy returns 1 without a status, which is why the failure is published here.
    if (copyRemainingDqmFiles(run.packageFolder, run.stagingDirectory, kLanguageFiles) != 0)
        return publishCopyFailure(notCopied, notInTime);
    return 0;
}

// Answers true when the copy may go ahead. The argument required is an output for the refusal only
// and stays untouched on both true paths.
bool CStageCommandExecutor::checkDiskSpaceForDqm(const QString& source, const QStringList& nameFilters,
                                                 const QString& stagingDirectory, quint64& required)
{
    quint64 freeBytes = 0;
    // Free space that can't be read does not stop the stage; the copy is then attempted without a
    // check.
    if (!CGlobal::getFreeDiskSpace(stagingDirectory, freeBytes))
        return true;
    // Starts at 0, so filters that match nothing still leave the margin of 1,000,000,000 bytes to
    // be asked for.
    qint64 size = 0;
    CGlobal::directorySize(source, nameFilters, size);
    const quint64 needed = 2 * quint64(size) + kEngineMargin;
    // An exact fit is enough: a need of 1,600,000,000 passes with 1,600,000,000 bytes free and is
    // refused with one byte less.
    if (needed <= freeBytes)
        return true;
    required = needed;
    ORV_LOG_INFO(QStringLiteral("Available disk space is less than required space to copy DQM\n"));
    return false;
}

// Returns 0 on success, 1 when one of the two engine copies fails with no status set, or the value
// of setStageStatus when the debranded tools or drivers fail. Trouble with the hash lists or the
// message catalogue does not change the result.
int CStageCommandExecutor::copyDqmFiles(const QString& source, const QString& stagingDirectory, bool debranded,
                                        const QStringList& engineFiles, const QStringList& toolFiles)
{
    printAndLog(QStringLiteral("Copying DQM files to %1...").arg(stagingDirectory), true, true, 0, 0);
    updateGranularStatus(MessageCode::kCopyingRequiredFiles, QString(), true);
    if (!CGlobal::copyDirectoryWithExclusions(source, stagingDirectory, engineFiles, false, true, false, QStringList(),
                                              int(kBudgetMs)))
        return 1;
    // The engine binary itself comes from here, as stageImage looks for it in the image's x64
    // folder. The subfolder is kept in the staging directory.
    if (!CGlobal::copyDirectoryWithExclusions(source + QStringLiteral("/x64"),
                                              stagingDirectory + QStringLiteral("/x64"), engineFiles, false, true,
                                              false, QStringList(), int(kBudgetMs)))
        return 1;
    ORV_LOG_INFO(QStringLiteral("Elapsed time = %1").arg(elapsedMs()));
    // A missing list is the verification's to find.
    CGlobal::copyDirectoryWithExclusions(source + QStringLiteral("/assets/signature"), stagingDirectory, kHashLists,
                                         false, false, false, QStringList(), 0);
    // From here on a failure publishes its own status, so result holds that value and not the bare
    // 1 used above.
    int result = 0;
    QString state = kRequestStateStageFailed;
    if (debranded) {
        // The controller tool and the host-channel driver run with the
        // engine: both are in place before the verification looks.
        if (!CGlobal::copyDirectoryWithExclusions(source + QStringLiteral("/x64/rest"),
                                                  stagingDirectory + QStringLiteral("/x64/rest"), toolFiles, true, true,
                                                  false, QStringList(), int(kBudgetMs))) {
            ORV_LOG_ERROR(QStringLiteral("Copying vmorest files to staging directory failed"));
            result = setStageStatus(state,
                                    QStringLiteral("vmorest files could not be copied to staging directory; Staging "
                                                   "Failed"),
                                    MessageCode::kFileCopyError, false, MessageCode::kNoAdditionalMessage, {});
        }
        // Skipped once the tools have failed, so the status of the first failure is not
        // overwritten by a second one.
        if (result == 0 &&
            !CGlobal::copyDirectoryWithExclusions(source + QStringLiteral("/x64/kvatdriver"),
                                                  stagingDirectory + QStringLiteral("/x64/kvatdriver"), QStringList(),
                                                  true, true, false, QStringList(), int(kBudgetMs))) {
            ORV_LOG_ERROR(QStringLiteral("Copying kvat driver files to staging directory failed"));
            result = setStageStatus(state,
                                    QStringLiteral("kvat drivers could not be copied to staging directory; Staging "
                                                   "Failed"),
                                    MessageCode::kFileCopyError, false, MessageCode::kNoAdditionalMessage, {});
        }
    }
    const QString catalogue = source + QStringLiteral("/assets/") + kCatalogue;
    // The exists call follows links and answers false for a link whose target is gone. The
    // isSymLink test lets such a link reach copyFileFromImage instead of passing it over as
    // absent. An image without the catalogue is accepted silently.
    if (QFileInfo::exists(catalogue) || QFileInfo(catalogue).isSymLink()) {
        if (!copyFileFromImage(catalogue, stagingDirectory + QLatin1Char('/') + kCatalogue, false))
            ORV_LOG_ERROR(QStringLiteral("Copying DQM message catalogue to staging directory failed"));
    }
    return result;
}

// Takes the files from the top of the package folder only, not from x64. It returns 1 on failure
// and leaves the status to stageEngine.
int CStageCommandExecutor::copyRemainingDqmFiles(const QString& source, const QString& stagingDirectory,
                                                 const QStringList& languageFiles)
{
    ORV_LOG_INFO(QStringLiteral("Copying remaining DQM files to %1\n").arg(stagingDirectory));
    if (!CGlobal::copyDirectoryWithExclusions(source, stagingDirectory, languageFiles, false, true, false,
                                              QStringList(), int(kBudgetMs)))
        return 1;
    return 0;
}
