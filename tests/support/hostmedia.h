// The host's side of the controller's virtual DVD and floppy, for the
// mounting tests: the CD-ROM information file and the block devices over
// private tmpfs, and what the host shows for the image that the simulator's
// DVD holds. Each image URL maps to an ISO file or a folder tree; a new
// drive of the host leaves it under $ORV_FAKE_DIR/media/<drive>, where the
// fake mount finds it, and a mount of the host's own shows it at a new
// mount point of the mount table. An image in the virtual floppy (a folder
// tree) shows as a new USB mount point holding its files. The host looks
// whenever the program waits for it (the clock's media waits, after the
// image is attached and after a mount); an eject takes away what it showed.
#pragma once

#include "controllersimulator.h"
#include "testclock.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

namespace orvtest {

class HostMedia
{
public:
    // What the host makes of an image in the virtual DVD: one entry per
    // drive or mount it adds.
    enum class Shows {
        // A drive that is the controller's virtual DVD ("Vmo", "Virtual DVD-ROM").
        VirtualDrive,
        // A drive of another make.
        OtherDrive,
        // The host mounts the image itself at a new mount point.
        HostMount,
    };

    // The host's own drive sr0 (not the controller's) and no mount.
    explicit HostMedia(ControllerSimulator& simulator);
    bool ready() const { return m_ready; }

    // The image the DVD gets at this URL: an ISO file or a folder tree.
    void addImage(const std::string& url, const QString& imageOrTree);
    // What an inserted image shows, in order (nothing for an empty list).
    void setShows(const QList<Shows>& shows) { m_shows = shows; }
    // The host looks at each media wait and media retry pause of the clock
    // from now on.
    void watch(const std::shared_ptr<TestClock>& clock);
    // Reads the simulator's DVD and shows or takes away what it holds.
    void look();

    // The drives the host lists now: those the image added, in order, then
    // its own. And the mount points of images the host mounted itself.
    QStringList drives() const;
    QStringList hostMounts() const { return m_hostMounts; }
    // Where the floppy's image is mounted; empty while none is.
    QString floppyMount() const { return m_floppyMount; }
    // A USB medium of the host's own, mounted at mountPoint and listed as
    // such in the mount table.
    void addUsbMount(const QString& mountPoint);
    // Any mount of the host's: its folder made and its line listed as
    // "DEVICE on MOUNTPOINT type TYPE (ro,relatime)".
    void addMount(const QString& mountPoint, const QString& device, const QString& type) const;

    // Mount tables for the floppy search, each with the mount point that
    // must be taken as the floppy (empty: none of them).
    struct Mount {
        const char* mountPoint;
        const char* device;
        const char* type;
    };
    struct FloppyCase {
        const char* label;
        QList<Mount> mounts;
        const char* floppy;
    };
    static QList<FloppyCase> floppySearchCases();

    static QString fakeDir();

private:
    void show(const QString& image);
    void takeAway();
    void showFloppy(const QString& image);
    void takeAwayFloppy();
    void writeDriveList() const;
    void addMountLine(const QString& mountPoint, const QString& device, const QString& type) const;
    void removeMountLine(const QString& mountPoint) const;

    ControllerSimulator& m_simulator;
    bool m_ready = false;
    QMap<std::string, QString> m_images;
    QList<Shows> m_shows{Shows::VirtualDrive};
    QString m_shownImage;
    // Drives added for the image, and the host's own from the start.
    QStringList m_addedDrives;
    int m_nextDrive = 1;
    QStringList m_hostMounts;
    QString m_floppyMount;
    int m_nextFloppy = 0;
};

}  // namespace orvtest
