// Unpacking a zip archive into a directory with minizip. Entries are copied
// through one fixed buffer, so memory stays the same whatever their size;
// each file is written beside its place and renamed over it only when it
// arrived whole and its CRC matched. Nothing is written through a link that
// lies under the target directory.
#include "orv/globalzip.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"

#include "platform/replacementfile.h"

#include <QDir>
#include <QFile>

#include <unzip.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kCopyChunk = 256 * 1024;
// Unpacked for root alone; an installer that runs is given its execute bit
// by the caller.
constexpr mode_t kFolderMode = 0700;
constexpr unsigned int kFileMode = 0600;

// An entry may only name a place inside the target directory.
bool staysInside(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

QString entryName(unzFile zip, unz_file_info64& info, bool& ok)
{
    ok = unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK;
    if (!ok)
        return QString();
    // Names of any length: the buffer is sized from the entry's record.
    QByteArray raw(int(info.size_filename) + 1, '\0');
    ok = unzGetCurrentFileInfo64(zip, &info, raw.data(), uLong(raw.size()), nullptr, 0, nullptr, 0) == UNZ_OK;
    raw.truncate(int(info.size_filename));
    return QString::fromUtf8(raw);
}

// Logs why an extraction failed and keeps the first reason for the caller
// that asks, logger or not.
void logKept(QString* why, const QString& text)
{
    if (why && why->isEmpty())
        *why = text;
    ORV_LOG_ERROR(text);
}

// How far a copy of an entry got before it fell short of its size.
void logShortCopy(const QString& direction, quint64 count, const QString& name, quint64 size, QString* why)
{
    logKept(why,
            (QStringLiteral("Only %1 bytes are ") + direction + QStringLiteral(" %2 whereas actual file size is %3"))
                .arg(QString::number(count), name, QString::number(size)));
}

// A directory descriptor that closes itself.
class DirectoryFd
{
public:
    explicit DirectoryFd(int fd = -1) : m_fd(fd) {}
    ~DirectoryFd() { reset(-1); }
    DirectoryFd(const DirectoryFd&) = delete;
    DirectoryFd& operator=(const DirectoryFd&) = delete;
    int get() const { return m_fd; }
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Opens (and, when missing, makes) each directory of `parts` in turn below
// `root`, never through a link: a link planted under the target could lead
// anywhere. Gives 0, or the errno of the step that failed (ELOOP for a link).
int openDirectories(int root, const QStringList& parts, DirectoryFd& directory)
{
    directory.reset(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (directory.get() < 0)
        return errno;
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        const QByteArray name = QFile::encodeName(part);
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(directory.get(), name.constData(), kFlags);
        bool made = false;
        if (next < 0 && errno == ENOENT) {
            made = ::mkdirat(directory.get(), name.constData(), kFolderMode) == 0;
            if (made || errno == EEXIST)
                next = ::openat(directory.get(), name.constData(), kFlags);
        }
        // Exactly the mode, whatever the umask left of it.
        if (made && next >= 0 && ::fchmod(next, kFolderMode) != 0) {
            ::close(next);
            next = -1;
        }
        if (next < 0) {
            // With O_DIRECTORY a link reports ENOTDIR: tell it apart.
            int error = errno;
            struct stat status {};
            if (::fstatat(directory.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(status.st_mode))
                error = ELOOP;
            directory.reset(-1);
            return error;
        }
        directory.reset(next);
    }
    return 0;
}

// Writes the current entry to its file; false after logging why.
bool writeEntry(unzFile zip, const QString& name, int directoryFd, const QString& fileName, quint64 size,
                std::vector<char>& buffer, QString* why)
{
    CReplacementFile file(directoryFd, QFile::encodeName(fileName));
    file.setPermissions(kFileMode);
    if (!file.open()) {
        logKept(why, QStringLiteral("Failed to open %1 for writing").arg(name));
        return false;
    }
    quint64 read = 0;
    for (;;) {
        const int n = unzReadCurrentFile(zip, buffer.data(), unsigned(buffer.size()));
        if (n < 0) {
            logShortCopy(QStringLiteral("read from"), read, name, size, why);
            return false;
        }
        if (n == 0)
            break;
        if (!file.write(buffer.data(), size_t(n))) {
            logShortCopy(QStringLiteral("written to"), read, name, size, why);
            return false;
        }
        read += quint64(n);
    }
    if (read != size) {
        logShortCopy(QStringLiteral("read from"), read, name, size, why);
        return false;
    }
    if (unzCloseCurrentFile(zip) != UNZ_OK) {
        logKept(why, QStringLiteral("The content of %1 does not match its checksum").arg(name));
        return false;
    }
    if (!file.commit()) {
        logShortCopy(QStringLiteral("written to"), read, name, size, why);
        return false;
    }
    return true;
}

}  // namespace

int CGlobal::extractZip(const QString& zipPath, const QString& targetDirectory, QString* why)
{
    unzFile zip = unzOpen64(QFile::encodeName(zipPath).constData());
    if (!zip) {
        logKept(why, QStringLiteral("Unable to open the zip file %1").arg(zipPath));
        return 1;
    }
    std::vector<char> buffer(kCopyChunk);
    const QString target = QDir::cleanPath(QDir(targetDirectory).absolutePath());
    // The target itself may be reached through links; nothing below it is.
    CGlobal::makeFolders(target, kFolderMode);
    DirectoryFd root(::open(QFile::encodeName(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
        logKept(why, QStringLiteral("Failed to create directory with absolute path %1").arg(target));
        unzClose(zip);
        return 1;
    }
    int result = 0;
    for (;;) {
        if (unzOpenCurrentFile(zip) != UNZ_OK) {
            logKept(why, QStringLiteral("Unable to read an entry of the zip file %1").arg(zipPath));
            result = 1;
            break;
        }
        unz_file_info64 info{};
        bool ok = false;
        const QString name = entryName(zip, info, ok);
        if (!ok) {
            logKept(why, QStringLiteral("Unable to read an entry of the zip file %1").arg(zipPath));
            result = 1;
            break;
        }
        if (!staysInside(name)) {
            logKept(why, QStringLiteral("The entry %1 of %2 names a place outside %3; nothing is extracted from it")
                             .arg(name, zipPath, target));
            result = 1;
            break;
        }
        const bool isDirectory = name.endsWith(QLatin1Char('/'));
        QStringList parts = name.split(QLatin1Char('/'));
        const QString fileName = isDirectory ? QString() : parts.takeLast();
        DirectoryFd directory;
        const int error = openDirectories(root.get(), parts, directory);
        if (error != 0) {
            if (error == ELOOP)
                logKept(why, QStringLiteral("The entry %1 of %2 passes through a link inside %3; nothing is "
                                            "extracted from it")
                                 .arg(name, zipPath, target));
            else if (isDirectory)
                logKept(why, QStringLiteral("Failed to create sub directory [%1] inside %2")
                                 .arg(name.left(name.size() - 1), target));
            else
                logKept(why, QStringLiteral("Failed to create directory with absolute path %1")
                                 .arg(target + QLatin1Char('/') + parts.join(QLatin1Char('/'))));
            result = 1;
            break;
        }
        if (isDirectory) {
            unzCloseCurrentFile(zip);
        } else if (!writeEntry(zip, name, directory.get(), fileName, info.uncompressed_size, buffer, why)) {
            result = 1;
            break;
        }
        const int next = unzGoToNextFile(zip);
        if (next == UNZ_END_OF_LIST_OF_FILE)
            break;
        if (next != UNZ_OK) {
            logKept(why, QStringLiteral("Unable to read an entry of the zip file %1").arg(zipPath));
            result = 1;
            break;
        }
    }
    unzClose(zip);
    return result;
}
