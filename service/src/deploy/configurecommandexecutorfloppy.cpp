// The floppy staging of CONFIGURE: the image the task settings name is
// found on the host, or inserted as the controller's virtual floppy, and its
// files are copied into the signature folder.
#include "deploy/configurecommandexecutor.h"

#include "media/isomounter.h"
#include "orv/actuatorconstants.h"
#include "orv/clock.h"
#include "orv/fixedpaths.h"
#include "orv/globalfiles.h"
#include "orv/globalsafepath.h"
#include "orv/globalstaging.h"
#include "orv/log.h"
#include "orv/scopeguard.h"
#include "pages/tasksettingsmembers.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"
#include "rest/restresult.h"

#include <QDir>

namespace {

namespace Members = TaskSettingsMembers;

const QString kFloppy = QStringLiteral("Floppy");

QString signatureDir()
{
    return QString::fromLatin1(FixedPaths::kSignatureDir);
}

// A USB mount counts as the wanted floppy by these names: getUsbMountPoints gets them with each
// search, and the callers go by the path it fills in.
QStringList markerFiles()
{
    return {kBiosActuatorZipSig, kLocalStorageActuatorZipSig};
}

// Takes the URI by value, so masking changes only the copy for the log; the caller's URI keeps the
// credentials for the mount.
QString masked(QString uri)
{
    CGlobal::maskUriCredentials(uri);
    return uri;
}

// Case does not matter, so "HTTP" and ".IMG" pass. The .img must end the whole text: a URI with a
// query after the file name is refused.
bool isFloppyImageUri(const QString& uri)
{
    return (uri.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
            uri.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) &&
           uri.endsWith(QLatin1String(".img"), Qt::CaseInsensitive);
}

void pause(int ms)
{
    CClock::current()->sleepMs(ms, CClock::Purpose::MediaRetry);
}

}  // namespace

// Works through three cases: the files are already on a mounted medium, no USB medium is there, or
// one is there without the files. The last two insert the image from the task settings, after
// ejecting a floppy that is in the way. Whichever case applies, the files are then copied from the
// path found.
int CConfigureCommandExecutor::stageSignatureFiles()
{
    QString path;
    // The return value tells whether there is any USB mount, the path whether one holds the marker
    // files. Nonzero with an empty path therefore means a medium without the wanted files.
    const bool anyUsb = CIsoMounter::getUsbMountPoints(path, markerFiles()) != 0;
    // The floppy this run inserted goes on every way out, exceptions
    // included: else it stays attached, and every later mount finds the
    // virtual media busy.
    bool inserted = false;
    int result = 1;
    // Takes inserted and result by reference, because getFloppyMountPoint sets inserted only
    // later. Both are declared before the guard so that they still exist when it runs. A floppy
    // that was there before is not ejected by it, as inserted then stays false.
    CScopeGuard floppyBack([this, &inserted, &result] {
        if (!inserted)
            return;
        if (dismountFloppy() == 0) {
            ORV_LOG_INFO(QStringLiteral("Floppy dismounted successfully"));
        } else {
            ORV_LOG_INFO(QStringLiteral("Dismounting the Floppy failed."));
            result = 1;
        }
    });
    // A path found holds the files already.
    if (path.isEmpty() && !anyUsb) {
        ORV_LOG_INFO(QStringLiteral("ORV will mount the correct image available in TaskSettings."));
        path = getFloppyMountPoint(inserted);
    } else if (path.isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("Required files are not available at mounted location."));
        // The USB medium found may be an ordinary stick. Only an image in the controller's virtual
        // floppy has to be ejected before a new one can go in.
        if (!m_adapter->getVirtualMediaStatus(kFloppy)) {
            ORV_LOG_INFO(QStringLiteral("Vmo Virtual Media USB/Floppy is not mounted, dismount not required."));
            ORV_LOG_INFO(QStringLiteral("ORV will mount the correct image available in TaskSettings."));
            path = getFloppyMountPoint(inserted);
        } else {
            ORV_LOG_INFO(QStringLiteral("ORV will dismount the existing image."));
            if (dismountFloppy() == 0) {
                // Waits 15 seconds between the eject and the next insert; the other branches eject
                // nothing and mount at once.
                pause(kEjectPauseMs);
                ORV_LOG_INFO(QStringLiteral("Floppy dismounted successfully"));
                ORV_LOG_INFO(QStringLiteral("ORV will mount the correct image available in TaskSettings."));
                path = getFloppyMountPoint(inserted);
            } else {
                ORV_LOG_ERROR(QStringLiteral("Dismounting the existing path failed. Cannot continue with configure."));
            }
        }
    }
    // Also reached when the image was mounted but holds no marker files. inserted is true by then,
    // so the guard still ejects it.
    if (path.isEmpty()) {
        ORV_LOG_ERROR(
            QStringLiteral("Staging for configuration operation failed. The discovered floppy path is incorrect"));
        return 1;
    }
    ORV_LOG_INFO(QStringLiteral("Floppy location = %1").arg(path));

    QString why;
    // The folder must be in place, open to its owner only (0700), before copySignatureFiles clears
    // and fills it.
    if (!CGlobal::makeSafeFolder(signatureDir(), 0700, &why)) {
        ORV_LOG_ERROR(QStringLiteral("The signature folder %1 cannot be used: %2").arg(signatureDir(), why));
        ORV_LOG_ERROR(QStringLiteral("The creation of the signature folder failed. Cannot continue with configure."));
        return 1;
    }
    const bool copied = copySignatureFiles(path);
    if (copied)
        ORV_LOG_INFO(
            QStringLiteral("The contents of the floppy image have been copied from %1 to /opt/orv/signature_files")
                .arg(path));
    else
        ORV_LOG_ERROR(QStringLiteral("The copy of signature files from [%1] failed. Signature verification will fail "
                                     "during configure.")
                          .arg(path));
    // A failed copy is the command's failure too, although the message speaks of the later
    // signature check.
    result = copied ? 0 : 1;
    floppyBack.release();
    return result;
}

// Takes the first task in list order that has a source URI, whatever its Order, type or state. If
// task 0 has none and tasks 1 and 2 each have one, task 1's image is used.
QString CConfigureCommandExecutor::getFloppyUri()
{
    const HIntentList tasks = m_interface->getHIntentList(taskPage(), Members::kTaskSettings);
    for (const HSharedPtr& task : tasks) {
        bool ok = false;
        const HSharedPtr properties = task ? task->getHIntentValue(Members::kProperties, ok) : HSharedPtr();
        const HSharedPtr baseline =
            properties ? properties->getHIntentValue(Members::kBaselineSettings, ok) : HSharedPtr();
        QString uri = baseline ? baseline->getStringValue(Members::kSourceUri, ok) : QString();
        if (uri.isEmpty())
            continue;
        ORV_LOG_INFO(QStringLiteral("Floppy URI found = [%1]").arg(masked(uri)));
        return uri;
    }
    ORV_LOG_ERROR(QStringLiteral("Floppy URI not found in TaskSettings."));
    return QString();
}

int CConfigureCommandExecutor::mountFloppyImage()
{
    const QString uri = getFloppyUri();
    if (uri.isEmpty())
        return 1;
    // Refused before the first attempt, because a retry cannot mend a wrong URI and would only
    // cost the pauses.
    if (!isFloppyImageUri(uri)) {
        ORV_LOG_ERROR(QStringLiteral("The floppy URI [%1] is no http or https URL of a .img file; it is not mounted")
                          .arg(masked(uri)));
        return 1;
    }
    CIsoMounter mounter(m_adapter);
    int result = 1;
    // Three attempts with 60 seconds after each of the first two make up to 120 seconds of
    // waiting. A busy controller is retried like any other failure, and the last attempt's code is
    // what the caller gets.
    for (int attempt = 1; attempt <= kMountAttempts; ++attempt) {
        ORV_LOG_INFO(QStringLiteral("Floppy URI [%1] mount attempt %2 retry count %3\n")
                         .arg(masked(uri))
                         .arg(attempt)
                         .arg(kMountAttempts));
        QStringList newMountPaths;
        result = mounter.mountISO(uri, newMountPaths, kFloppy);
        if (result == 0) {
            ORV_LOG_INFO(QStringLiteral("Successfully mounted the floppy drive."));
            return 0;
        }
        if (result == RestResult::kConnectionLimit)
            ORV_LOG_INFO(QStringLiteral("Vmo Virtual Media is busy."));
        // No attempt follows the last one, so its pause is left out.
        if (attempt == kMountAttempts)
            break;
        ORV_LOG_INFO(QStringLiteral("Mount attempt failed sleeping for %1 seconds before retry %2 out of total %3 "
                                    "retries.")
                         .arg(kMountRetryPauseMs / 1000)
                         .arg(attempt + 1)
                         .arg(kMountAttempts));
        pause(kMountRetryPauseMs);
    }
    return result;
}

QString CConfigureCommandExecutor::getFloppyMountPoint(bool& inserted)
{
    if (mountFloppyImage() != 0)
        return QString();
    // Set as soon as the mount succeeded and before the files are looked for, so that an image
    // without them is still ejected by the guard in stageSignatureFiles.
    inserted = true;
    QString path;
    CIsoMounter::getUsbMountPoints(path, markerFiles());
    return path;
}

// Needs nothing from the mount but the adapter, so it can also eject an image that an earlier run
// or someone else inserted.
int CConfigureCommandExecutor::dismountFloppy()
{
    CIsoMounter mounter(m_adapter);
    return mounter.dismountISO(kFloppy);
}

bool CConfigureCommandExecutor::copySignatureFiles(const QString& mountPoint)
{
    ORV_LOG_INFO(QStringLiteral("The Floppy image has been successfully mounted on [%1]").arg(mountPoint));
    // Emptied first, so that signatures of an earlier image cannot stay behind among the new ones.
    // If that fails, nothing is copied.
    if (!CGlobal::clearDirectory(signatureDir()))
        return false;
    // Lists the top-level files and folders, hidden ones included, to serve as the name filter of
    // the copy. With an empty floppy the signature folder ends up empty and the result is still
    // true.
    const QStringList names = QDir(mountPoint).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // No names would be no filter at all: an empty floppy copies nothing.
    if (names.isEmpty())
        return true;
    return CGlobal::copyDirectoryWithExclusions(mountPoint, signatureDir(), names, false, true, false, QStringList(),
                                                0);
}
