/*
 * Imitates a host that notices the virtual media of a simulated controller. look() compares the
 * simulator's inserted flags with m_shownImage and m_floppyMount, and on a change calls show() or
 * takeAway(), or their floppy counterparts. These keep the block device folders, the CD-ROM list,
 * the media links and the tab-separated mount table in step. watch() ties look() to the clock's
 * media pauses, so the shown images change only there or when a test calls look() itself.
 */
#include "hostmedia.h"

#include "testsupport.h"
#include "toolrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orvtest {

namespace {

const QString kBlockDevices = QStringLiteral("/sys/block");
const QString kCdromInfo = QStringLiteral("/proc/sys/dev/cdrom/info");

// Callers pass both texts padded with blanks, vendor to 8 characters and model to 16, plus a
// newline, the way sysfs shows SCSI fields.
bool writeDrive(const QString& name, const char* vendor, const char* model)
{
    const QString device = kBlockDevices + QLatin1Char('/') + name + QStringLiteral("/device/");
    return writeTextFile(device + QStringLiteral("vendor"), vendor) &&
           writeTextFile(device + QStringLiteral("model"), model);
}

bool hasMediaType(const Json::Value& device, const char* mediaType)
{
    for (const Json::Value& type : device["MediaTypes"])
        if (type.asString() == mediaType)
            return true;
    return false;
}

// The image's files at mountPoint, as a mount would show them.
bool unpackInto(const QString& imageOrTree, const QString& mountPoint)
{
    if (!QDir().mkpath(mountPoint))
        return false;
    // The trailing "/." makes cp copy what the folder holds, hidden entries included, rather than
    // the folder itself; -P keeps symbolic links as links.
    if (QFileInfo(imageOrTree).isDir())
        return runTool(QStringLiteral("cp"), {QStringLiteral("-PR"), imageOrTree + QStringLiteral("/."), mountPoint})
                   .rc == 0;
    return runTool(QStringLiteral("xorriso"),
                   {QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-indev"), imageOrTree,
                    QStringLiteral("-extract"), QStringLiteral("/"), mountPoint})
               .rc == 0;
}

}  // namespace

HostMedia::HostMedia(ControllerSimulator& simulator) : m_simulator(simulator)
{
    // The chain stops at the first failure, so sr0 is written only once both overlays are in
    // place.
    m_ready = overlay(QStringLiteral("/proc/sys/dev")) && overlay(kBlockDevices) &&
              writeDrive(QStringLiteral("sr0"), "ATA     \n", "QEMU DVD-ROM    \n") &&
              QDir().mkpath(fakeDir() + QStringLiteral("/media"));
    writeDriveList();
}

QString HostMedia::fakeDir()
{
    const QString dir = qEnvironmentVariable("ORV_FAKE_DIR");
    return dir.isEmpty() ? QStringLiteral("/tmp/orv-fake") : dir;
}

void HostMedia::addImage(const std::string& url, const QString& imageOrTree)
{
    m_images.insert(url, imageOrTree);
}

void HostMedia::watch(const std::shared_ptr<TestClock>& clock)
{
    // The callback holds this, so the object has to outlive the clock's last media sleep.
    clock->setOnSleep([this](CClock::Purpose purpose) {
        if (purpose == CClock::Purpose::MediaWait || purpose == CClock::Purpose::MediaRetry)
            look();
    });
}

// Acts only on a change between empty and inserted. An image swapped for another between two looks
// goes unnoticed, and the old one stays shown until a look finds the device empty.
void HostMedia::look()
{
    const Json::Value media = m_simulator.virtualMedia();
    for (const Json::Value& device : media["devices"]) {
        const bool inserted = device["Inserted"].asBool();
        if (hasMediaType(device, "Floppy")) {
            if (inserted && m_floppyMount.isEmpty())
                showFloppy(QString::fromStdString(device["Image"].asString()));
            else if (!inserted && !m_floppyMount.isEmpty())
                takeAwayFloppy();
            // A device that lists both media types is handled as the floppy alone.
            continue;
        }
        if (!hasMediaType(device, "DVD"))
            continue;
        if (inserted && m_shownImage.isEmpty())
            show(QString::fromStdString(device["Image"].asString()));
        else if (!inserted && !m_shownImage.isEmpty())
            takeAway();
    }
}

QStringList HostMedia::drives() const
{
    return m_addedDrives + QStringList{QStringLiteral("sr0")};
}

void HostMedia::show(const QString& image)
{
    // Set even when no source is mapped to the URL: the drives still appear, only without a media
    // link, and later looks don't add them again.
    m_shownImage = image;
    const QString source = m_images.value(image.toStdString());
    for (const Shows shows : m_shows) {
        if (shows == Shows::HostMount) {
            const QString mountPoint = QStringLiteral("/mnt/hostcd%1").arg(m_hostMounts.size());
            if (!source.isEmpty() && unpackInto(source, mountPoint)) {
                // m_nextDrive is read but not advanced here, so the line names the drive number
                // that is still free. With HostMount then VirtualDrive on the first insertion, the
                // mount line says /dev/sr1 and the drive added next is sr1 too.
                addMountLine(mountPoint, QStringLiteral("/dev/sr%1").arg(m_nextDrive), QStringLiteral("iso9660"));
                m_hostMounts.append(mountPoint);
            }
            continue;
        }
        // Numbers aren't reused after an eject: if the first image's drive was sr1, the next
        // image's is sr2.
        const QString name = QStringLiteral("sr%1").arg(m_nextDrive++);
        if (shows == Shows::VirtualDrive)
            writeDrive(name, "Vmo     \n", "Virtual DVD-ROM \n");
        else
            writeDrive(name, "HL-DT-ST\n", "DVDRAM GP57EB40 \n");
        m_addedDrives.append(name);
        if (!source.isEmpty()) {
            const QString suffix = QFileInfo(source).isDir() ? QStringLiteral(".tree") : QStringLiteral(".iso");
            QFile::link(source, fakeDir() + QStringLiteral("/media/") + name + suffix);
        }
    }
    writeDriveList();
}

void HostMedia::takeAway()
{
    for (const QString& name : m_addedDrives) {
        QDir(kBlockDevices + QLatin1Char('/') + name).removeRecursively();
        // Which suffix show() chose isn't remembered, so both are tried. Only the link goes; the
        // test's own image stays.
        for (const char* suffix : {".tree", ".iso"})
            QFile::remove(fakeDir() + QStringLiteral("/media/") + name + QLatin1String(suffix));
    }
    m_addedDrives.clear();
    for (const QString& mountPoint : m_hostMounts) {
        QDir(mountPoint).removeRecursively();
        removeMountLine(mountPoint);
    }
    m_hostMounts.clear();
    m_shownImage.clear();
    writeDriveList();
}

void HostMedia::showFloppy(const QString& image)
{
    const QString source = m_images.value(image.toStdString());
    // The number advances even when nothing gets mounted. m_floppyMount then stays empty, so the
    // next look tries again at a new folder, /mnt/floppy1 after /mnt/floppy0.
    const QString mountPoint = QStringLiteral("/mnt/floppy%1").arg(m_nextFloppy++);
    if (source.isEmpty() || !unpackInto(source, mountPoint))
        return;
    addMountLine(mountPoint, QStringLiteral("/dev/disk/by-id/usb-Vmo_Virtual_Floppy-0:1"), QStringLiteral("vfat"));
    m_floppyMount = mountPoint;
}

void HostMedia::takeAwayFloppy()
{
    QDir(m_floppyMount).removeRecursively();
    removeMountLine(m_floppyMount);
    m_floppyMount.clear();
}

void HostMedia::addUsbMount(const QString& mountPoint)
{
    // The device differs from the one in showFloppy() only in its last digit. m_floppyMount isn't
    // touched, so an eject of the virtual floppy leaves this mount listed.
    addMount(mountPoint, QStringLiteral("/dev/disk/by-id/usb-Vmo_Virtual_Floppy-0:0"), QStringLiteral("vfat"));
}

void HostMedia::addMount(const QString& mountPoint, const QString& device, const QString& type) const
{
    QDir().mkpath(mountPoint);
    addMountLine(mountPoint, device, type);
}

// Every mount point lies in the sandbox's private /mnt or /media: a user's
// home is /mnt/home here.
QList<HostMedia::FloppyCase> HostMedia::floppySearchCases()
{
    return {
        {"an NFS share named usbserver before the USB stick",
         {{"/mnt/share", "usbserver:/export", "nfs"}, {"/media/usbstick", "/dev/sdb1", "vfat"}},
         "/media/usbstick"},
        {"a user's FUSE mounts at /home/u/usb",
         {{"/mnt/home/u/usb", "/dev/fuse", "fuse"}, {"/mnt/home/u/usbfiles", "u@host:/usb", "fuse.sshfs"}},
         ""},
        {"network shares with usb in every field",
         {{"/mnt/usb", "//usbnas/usb", "cifs"},
          {"/mnt/usb4", "usbhost:/usb", "nfs4"},
          {"/mnt/usb9", "usb", "9p"},
          {"/mnt/usbsmb", "/dev/usb", "smb3"}},
         ""},
        {"a USB stick", {{"/media/stick", "/dev/disk/by-id/usb-Stick_0-0:0-part1", "vfat"}}, "/media/stick"},
        {"a SATA disk", {{"/mnt/data", "/dev/sda1", "ext4"}}, ""},
        {"a mount point with a blank", {{"/media/usb stick", "/dev/sdc1", "vfat"}}, "/media/usb stick"},
    };
}

void HostMedia::writeDriveList() const
{
    // With one added drive the name line ends in sr1, a tab and sr0.
    writeTextFile(kCdromInfo, "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\ndrive name:\t\t" +
                                  drives().join(QLatin1Char('\t')).toUtf8() + "\ndrive speed:\t\t0\n");
}

void HostMedia::addMountLine(const QString& mountPoint, const QString& device, const QString& type) const
{
    QFile list(fakeDir() + QStringLiteral("/mounted"));
    if (list.open(QIODevice::Append))
        list.write((QStringList{mountPoint, device, type}.join(QLatin1Char('\t')) + QLatin1Char('\n')).toUtf8());
}

void HostMedia::removeMountLine(const QString& mountPoint) const
{
    const QString path = fakeDir() + QStringLiteral("/mounted");
    QByteArray kept;
    // The whole first field has to match, so removing /mnt/floppy1 keeps /mnt/floppy10. Every line
    // for that mount point goes, and the others keep their order.
    for (const QByteArray& line : readTextFile(path).split('\n'))
        if (!line.isEmpty() && line.split('\t').first() != mountPoint.toUtf8())
            kept += line + '\n';
    writeTextFile(path, kept);
}

}  // namespace orvtest
