// CIsoMounter: an image that lies on a web server made readable on the host.
// The controller attaches it as virtual media; the host shows it as a new
// mount point of its own or as a new CD-ROM drive, and the controller's
// virtual DVD drive is then mounted at the program's mount point. One object
// serves one image: mount, read what mountISO found, dismount, drop.
#pragma once

#include <QString>
#include <QStringList>

class CKOXAdapter;

class CIsoMounter
{
public:
    // The adapter is not owned and outlives the mounter.
    explicit CIsoMounter(CKOXAdapter* adapter);
    // Neither unmounts nor ejects: that is dismountISO's.
    ~CIsoMounter() = default;
    CIsoMounter(const CIsoMounter&) = delete;
    CIsoMounter& operator=(const CIsoMounter&) = delete;

    // Attaches the image as virtual media of mediaType ("DVD", "Floppy") and
    // finds where the host shows it: 0 with those mount points in
    // mountPaths; RestResult::kConnectionLimit (28) when the controller has
    // no free virtual media connection; 1 or another failure code otherwise.
    // Once attached, every failure ejects the image again.
    int mountISO(const QString& imageUri, QStringList& mountPaths, const QString& mediaType);
    // Unmounts the program's mount point when mountISO mounted it, then
    // ejects; the eject's result.
    int dismountISO(const QString& mediaType);
    // The host's mount table: every mount point appended to paths, count set
    // to the number this reading appended. A table that cannot be read
    // leaves both lists as they were and count 0.
    void getMountedPaths(int& count, QStringList& paths);
    // The mount points of the host's USB media (a local file system on a
    // device path, "usb" in the device or the mount point), separated by
    // blanks.
    static QString findFloppyDevice();
    // 0 when the host has no USB mount point; otherwise 1 with mountPoint
    // the first of them that holds a file matching nameFilters (empty when
    // none does).
    static int getUsbMountPoints(QString& mountPoint, const QStringList& nameFilters);
    // The first folder that holds a file matching nameFilters; empty when
    // none does.
    static QString listDirectoryEntries(const QStringList& folders, const QStringList& nameFilters);

private:
    // From step 8 of a mount: the new CD-ROM drives that are the
    // controller's virtual DVD, the first of them mounted.
    int mountNewDrive(const QStringList& drivesBefore, QStringList& mountPaths, const QString& mediaType);
    // A failure after the attach: the image ejected, the result handed on.
    int ejected(int result, const QString& mediaType);

    CKOXAdapter* m_adapter;
    int m_driveCountBeforeMount;
    int m_driveCountAfterMount;
    QStringList m_drivesBeforeMount;
    QStringList m_drivesAfterMount;
    // Set when mountISO mounted the virtual DVD itself; never cleared.
    bool m_isMounted;
};
