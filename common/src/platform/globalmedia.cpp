// The controller's virtual DVD among the host's CD-ROM drives, and mounting
// media at the program's mount point. mount and umount get the paths as
// separate arguments: no shell ever sees them.
#include "orv/globalmedia.h"
#include "orv/fixedpaths.h"
#include "orv/globalfiles.h"
#include "orv/globalprocess.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"

#include <QDir>

namespace {

const QString kMountPoint = QString::fromLatin1(FixedPaths::kMediaMountPoint);
const QString kCdromInfo = QString::fromLatin1(FixedPaths::kCdromInfo);
constexpr int kMountTimeout = 300000;

// Exit status of the tool, 1 when it could not run or did not finish.
int runMountTool(const QString& program, const QStringList& arguments)
{
    QByteArray output, errorOutput;
    int exitCode = 1;
    if (!CGlobal::runProcessWithExitCode(QString(), program, arguments, output, errorOutput, exitCode, kMountTimeout))
        exitCode = 1;
    ORV_LOG_INFO(QStringLiteral("The operation return code is : (%1)").arg(exitCode));
    return exitCode;
}

// Hidden under what is mounted on it: nobody else needs to enter it. A link
// or another user's folder at the name would take the mount elsewhere.
bool makeMountPoint(const QString& path)
{
    QString why;
    if (CGlobal::makeSafeFolder(path, 0700, &why))
        return true;
    ORV_LOG_INFO(QStringLiteral("Creating path [%1] failed").arg(path));
    ORV_LOG_INFO(QStringLiteral("The mount point %1 cannot be used: %2").arg(path, why));
    return false;
}

QString commandText(const QString& program, const QStringList& arguments)
{
    return (QStringList{program} + arguments).join(QLatin1Char(' '));
}

// The directory and the parents it leaves empty.
void removeMountPoint(const QString& path)
{
    if (!QDir().rmpath(path))
        ORV_LOG_INFO(QStringLiteral("Removing path [%1] failed").arg(path));
}

}  // namespace

void CGlobal::findCdromDevices(QStringList& drives)
{
    QStringList lines;
    if (readFileLines(kCdromInfo, lines) != 0)
        return;
    ORV_LOG_INFO(QStringLiteral("Searching file [%1] contents").arg(kCdromInfo));
    for (const QString& line : lines) {
        ORV_LOG_INFO(QStringLiteral("Line %1").arg(line));
        if (line.startsWith(QLatin1String("drive name:"), Qt::CaseInsensitive)) {
            const QStringList parts = line.split(QLatin1Char(':'));
            drives = parts.value(1).simplified().split(QLatin1Char(' '), Qt::KeepEmptyParts);
            break;
        }
    }
    ORV_LOG_INFO(QStringLiteral("Found [%1] number of CDROm devices").arg(drives.size()));
}

int CGlobal::findVirtualMediaDevice(QString& device)
{
    QStringList vendor, model;
    if (readFileLines(QString::fromLatin1(FixedPaths::kBlockDeviceVendorPattern).arg(device), vendor) != 0 ||
        readFileLines(QString::fromLatin1(FixedPaths::kBlockDeviceModelPattern).arg(device), model) != 0)
        return 1;
    const QString details = QStringLiteral("CDROM device %1 vendor %2 model %3")
                                .arg(device, vendor.join(QLatin1Char(' ')), model.join(QLatin1Char(' ')));
    ORV_LOG_INFO(details);
    static const QStringList vendors{QStringLiteral("ZQ"), QStringLiteral("ZYN"), QStringLiteral("Vmo"),
                                     QStringLiteral("BMC")};
    if (vendors.contains(vendor.first().simplified()) &&
        model.first().simplified() == QLatin1String("Virtual DVD-ROM")) {
        device = QStringLiteral("%1%2%3").arg(QString::fromLatin1(FixedPaths::kDeviceDir), QStringLiteral("/"), device);
        ORV_LOG_INFO(QStringLiteral("Found Vmo virtual media created device at %1").arg(device));
        return 0;
    }
    ORV_LOG_ERROR(QStringLiteral("Mounted devices does not match Vmo virtual media"));
    ORV_LOG_ERROR(details);
    return 1;
}

int CGlobal::mountVirtualMedia(const QString& devicePath)
{
    if (!makeMountPoint(kMountPoint))
        return 1;
    // The image comes from any URL the Settings page names and stays mounted
    // for hours: nothing on it may run with its owner's rights or open a
    // device.
    const QStringList arguments{QStringLiteral("-o"), QStringLiteral("ro,nosuid,nodev"), devicePath, kMountPoint};
    ORV_LOG_INFO(QStringLiteral("Mounting virtual media using command [%1]")
                     .arg(commandText(QStringLiteral("mount"), arguments)));
    const int rc = runMountTool(QStringLiteral("mount"), arguments);
    if (rc != 0) {
        ORV_LOG_INFO(QStringLiteral("Mount command failed with status [%1]").arg(rc));
        removeMountPoint(kMountPoint);
    }
    // The caller tells a real mount by the mounted paths.
    return 0;
}

bool CGlobal::unmountVirtualMedia(const QString& mountedPath)
{
    const QStringList arguments{mountedPath};
    ORV_LOG_INFO(QStringLiteral("Unmounting virtual media using command [%1]")
                     .arg(commandText(QStringLiteral("umount"), arguments)));
    const int rc = runMountTool(QStringLiteral("umount"), arguments);
    ORV_LOG_INFO(QStringLiteral("Unmount command returned %1").arg(rc));
    if (rc != 0)
        return false;  // the mount point stays for the next attempt
    if (!QDir().rmpath(kMountPoint)) {
        ORV_LOG_INFO(QStringLiteral("Removing path [%1] failed").arg(kMountPoint));
        return false;
    }
    return true;
}

int CGlobal::mountIsoImage(const QString& isoPath, const QString& mountPoint)
{
    if (!makeMountPoint(mountPoint))
        return 1;
    const QStringList arguments{QStringLiteral("-o"), QStringLiteral("loop"), isoPath, mountPoint};
    ORV_LOG_INFO(
        QStringLiteral("Mounting ISO using command [%1]").arg(commandText(QStringLiteral("mount"), arguments)));
    const int rc = runMountTool(QStringLiteral("mount"), arguments);
    if (rc == 0)
        return 0;
    ORV_LOG_INFO(QStringLiteral("Mount command failed with status [%1]").arg(rc));
    removeMountPoint(mountPoint);
    return 1;
}
