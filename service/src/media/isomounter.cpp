#include "media/isomounter.h"

#include "orv/fixedpaths.h"
#include "orv/globalmedia.h"
#include "orv/globalprocess.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"
#include "rest/koxadapter.h"
#include "rest/restresult.h"
#include "waits/eventwaits.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString kMountPoint = QString::fromLatin1(FixedPaths::kMediaMountPoint);
// The host needs this long to show an attached image, and to list a mount.
constexpr int kAttachWaitMs = 15000;
constexpr int kMountWaitMs = 5000;
constexpr int kMountTableTimeoutMs = 300000;
// A folder of these below a new mount point: the host mounted the baseline.
const QString kPackagesFolder = QStringLiteral("packages");
const QString kZqSwPackagesFolder = QStringLiteral("zq/swpackages");
const QString kFloppy = QStringLiteral("Floppy");

// The lines of the host's mount table, from "mount" run without a shell and
// without arguments; false when it did not run or not in time.
bool readMountTable(QStringList& lines)
{
    QByteArray output;
    QByteArray errorOutput;
    int exitCode = 1;
    if (!CGlobal::runProcessWithExitCode(QString(), QStringLiteral("mount"), {}, output, errorOutput, exitCode,
                                         kMountTableTimeoutMs))
        return false;
    static const QRegularExpression lineBreaks(QStringLiteral("[\r\n]"));
    lines = QString::fromLocal8Bit(output).split(lineBreaks, Qt::SkipEmptyParts);
    return true;
}

// One line of the mount table: "DEVICE on MOUNTPOINT type TYPE (OPTIONS)".
// Split at the first " on " and the last " type ", so that a mount point
// with blanks stays whole; the options may be missing.
struct MountLine {
    QString device;
    QString mountPoint;
    QString type;
};

bool parseMountLine(const QString& line, MountLine& parsed)
{
    static const QString kOn = QStringLiteral(" on ");
    static const QString kType = QStringLiteral(" type ");
    const int on = line.indexOf(kOn);
    const int type = line.lastIndexOf(kType);
    if (on <= 0 || type <= on + kOn.size())
        return false;
    parsed.device = line.left(on);
    parsed.mountPoint = line.mid(on + kOn.size(), type - on - kOn.size());
    parsed.type = line.mid(type + kType.size()).section(QLatin1Char(' '), 0, 0);
    return !parsed.mountPoint.isEmpty() && !parsed.type.isEmpty();
}

// The file systems of a local disk or medium. Anything else (a network
// share, FUSE, a user's or the kernel's own file system) is no USB medium,
// whatever its name says.
bool isLocalMediumType(const QString& type)
{
    static const QStringList kLocal{
        QStringLiteral("vfat"),  QStringLiteral("msdos"), QStringLiteral("fat"),     QStringLiteral("exfat"),
        QStringLiteral("ext2"),  QStringLiteral("ext3"),  QStringLiteral("ext4"),    QStringLiteral("xfs"),
        QStringLiteral("btrfs"), QStringLiteral("ntfs"),  QStringLiteral("ntfs3"),   QStringLiteral("iso9660"),
        QStringLiteral("udf"),   QStringLiteral("hfs"),   QStringLiteral("hfsplus"), QStringLiteral("vmfs")};
    return kLocal.contains(type, Qt::CaseInsensitive);
}

bool isDevicePath(const QString& device)
{
    static const QString kDevices = QString::fromLatin1(FixedPaths::kDeviceDir) + QLatin1Char('/');
    static const QString kVmfsDevices = QString::fromLatin1(FixedPaths::kVmfsDeviceDir) + QLatin1Char('/');
    return (device.startsWith(kDevices) || device.startsWith(kVmfsDevices)) && !device.contains(QLatin1String("/../"));
}

// A USB medium: a local file system on a device path, and "usb" in the
// device or the mount point. The type and the options decide nothing.
bool isUsbMedium(const MountLine& line)
{
    return isLocalMediumType(line.type) && isDevicePath(line.device) && line.mountPoint.startsWith(QLatin1Char('/')) &&
           (line.device.contains(QLatin1String("usb")) || line.mountPoint.contains(QLatin1String("usb")));
}

// The mount points of the USB media, in the table's order; false when the
// table could not be read (logged).
bool usbMountPoints(QStringList& mountPoints)
{
    ORV_LOG_INFO(QStringLiteral("Determining the mounted floppy device location"));
    QStringList lines;
    if (!readMountTable(lines)) {
        ORV_LOG_ERROR(QStringLiteral("Mount Command error, the floppy device path could not be found. Configure "
                                     "Staging will fail."));
        return false;
    }
    for (const QString& line : lines) {
        MountLine parsed;
        if (parseMountLine(line, parsed) && isUsbMedium(parsed))
            mountPoints.append(parsed.mountPoint);
    }
    return true;
}

bool existsOrIsLink(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Root mounts only where no other user can have made the folder, or a link
// on its way: the nearest existing folder above the mount point is checked.
bool mountPointIsSafe(QString& why)
{
    QString folder = QFileInfo(kMountPoint).path();
    while (folder != QLatin1String("/") && !existsOrIsLink(folder))
        folder = QFileInfo(folder).path();
    return CGlobal::isSafePath(folder, &why);
}

}  // namespace

CIsoMounter::CIsoMounter(CKOXAdapter* adapter)
    : m_adapter(adapter), m_driveCountBeforeMount(0), m_driveCountAfterMount(0), m_isMounted(false)
{}

int CIsoMounter::ejected(int result, const QString& mediaType)
{
    m_adapter->ejectVirtualMedia(mediaType);
    return result;
}

int CIsoMounter::mountISO(const QString& imageUri, QStringList& mountPaths, const QString& mediaType)
{
    m_driveCountBeforeMount = 0;
    m_driveCountAfterMount = 0;
    m_drivesBeforeMount.clear();
    m_drivesAfterMount.clear();
    mountPaths.clear();

    getMountedPaths(m_driveCountBeforeMount, m_drivesBeforeMount);
    ORV_LOG_INFO(QStringLiteral("driveCountBeforeMount=%1").arg(m_driveCountBeforeMount));
    QStringList drivesBefore;
    CGlobal::findCdromDevices(drivesBefore);

    const int inserted = m_adapter->insertVirtualMedia(imageUri, mediaType);
    if (inserted == RestResult::kConnectionLimit) {
        ORV_LOG_ERROR(QStringLiteral("Vmo Virtual Media is busy\n"));
        return RestResult::kConnectionLimit;
    }
    if (inserted != 0) {
        ORV_LOG_INFO(QStringLiteral("Failed to mount iso\n"));
        return 1;
    }
    ORV_LOG_INFO(QStringLiteral("Waiting 15s for the OS to detect the mounted device"));
    sleepWithEvents(kAttachWaitMs, CClock::Purpose::MediaWait);
    ORV_LOG_INFO(QStringLiteral("ISO Mounted successfully\n"));

    getMountedPaths(m_driveCountAfterMount, m_drivesAfterMount);
    ORV_LOG_INFO(QStringLiteral("driveCountAfterMount=%1").arg(m_driveCountAfterMount));
    if (m_driveCountAfterMount > m_driveCountBeforeMount) {
        for (const QString& drive : m_drivesAfterMount.mid(0, m_driveCountAfterMount)) {
            ORV_LOG_INFO(QStringLiteral("Checking whether %1 is there in drivesBeforeMount").arg(drive));
            if (m_drivesBeforeMount.contains(drive)) {
                ORV_LOG_INFO(QStringLiteral("It was present before mount"));
            } else {
                ORV_LOG_INFO(QStringLiteral("Found a new path"));
                mountPaths.append(drive);
            }
        }
        if (mountPaths.isEmpty())
            ORV_LOG_INFO(QStringLiteral("Error in getting drive letter\n"));
        // A floppy holds no baseline: the new USB mount point is the image.
        if (!mountPaths.isEmpty() && mediaType.compare(kFloppy, Qt::CaseInsensitive) == 0)
            return 0;
        for (const QString& path : mountPaths) {
            const QDir folder(path);
            if (folder.exists(kPackagesFolder) || folder.exists(kZqSwPackagesFolder))
                return 0;
        }
    }
    return mountNewDrive(drivesBefore, mountPaths, mediaType);
}

int CIsoMounter::mountNewDrive(const QStringList& drivesBefore, QStringList& mountPaths, const QString& mediaType)
{
    ORV_LOG_INFO(QStringLiteral("No new mount points found, checking whether any new Virtual DVD-ROM device is "
                                "created\n"));
    QStringList newDrives;
    CGlobal::findCdromDevices(newDrives);
    for (const QString& drive : drivesBefore)
        newDrives.removeAll(drive);
    if (newDrives.isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("No new Virtual DVD-ROM devices are created"));
        return ejected(1, mediaType);
    }
    int result = 1;
    for (const QString& drive : newDrives) {
        QString device = drive;
        result = CGlobal::findVirtualMediaDevice(device);
        if (result != 0) {
            ORV_LOG_INFO(QStringLiteral("Device %1 is not an Vmo virtual device\n").arg(drive));
            continue;
        }
        QString why;
        if (!mountPointIsSafe(why)) {
            ORV_LOG_ERROR(QStringLiteral("The virtual media is not mounted at %1: %2").arg(kMountPoint, why));
            return ejected(1, mediaType);
        }
        const int mounted = CGlobal::mountVirtualMedia(device);
        if (mounted != 0)
            return ejected(mounted, mediaType);
        sleepWithEvents(kMountWaitMs, CClock::Purpose::MediaWait);
        getMountedPaths(m_driveCountAfterMount, m_drivesAfterMount);
        if (!m_drivesAfterMount.contains(kMountPoint)) {
            ORV_LOG_INFO(
                QStringLiteral("Error while mounting the Vmo virtual device %1 at %2\n").arg(device, kMountPoint));
            return ejected(1, mediaType);
        }
        ORV_LOG_INFO(QStringLiteral("Mounted %1 at %2 successfully").arg(device, kMountPoint));
        mountPaths.append(kMountPoint);
        m_isMounted = true;
        return 0;
    }
    // No new drive is the controller's: the image would hold a connection
    // that later mounts need.
    return ejected(result, mediaType);
}

int CIsoMounter::dismountISO(const QString& mediaType)
{
    if (m_isMounted)
        CGlobal::unmountVirtualMedia(kMountPoint);
    return m_adapter->ejectVirtualMedia(mediaType);
}

void CIsoMounter::getMountedPaths(int& count, QStringList& paths)
{
    count = 0;
    QStringList lines;
    if (!readMountTable(lines)) {
        ORV_LOG_INFO(QStringLiteral("Failed to execute mount command"));
        return;
    }
    for (const QString& line : lines) {
        MountLine parsed;
        if (!parseMountLine(line, parsed))
            continue;
        const QString& path = parsed.mountPoint;
        ORV_LOG_INFO(QStringLiteral("Inserting mountPath=%1").arg(path));
        paths.append(path);
        ++count;
    }
}

QString CIsoMounter::findFloppyDevice()
{
    QStringList usb;
    usbMountPoints(usb);
    return usb.join(QLatin1Char(' '));
}

int CIsoMounter::getUsbMountPoints(QString& mountPoint, const QStringList& nameFilters)
{
    QStringList usb;
    usbMountPoints(usb);
    mountPoint.clear();
    if (usb.isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("No mount points available for usb"));
        return 0;
    }
    ORV_LOG_INFO(QStringLiteral("Available mount points for usb are %1").arg(usb.join(QLatin1Char(' '))));
    // Kept as a list: a mount point may hold blanks.
    mountPoint = listDirectoryEntries(usb, nameFilters);
    return 1;
}

QString CIsoMounter::listDirectoryEntries(const QStringList& folders, const QStringList& nameFilters)
{
    for (const QString& folder : folders) {
        // An empty name would list the working directory.
        if (!folder.isEmpty() && !QDir(folder).entryList(nameFilters, QDir::Files | QDir::NoDotAndDotDot).isEmpty())
            return folder;
    }
    return QString();
}
