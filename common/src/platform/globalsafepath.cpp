// Folders that only root or the process's user can have made or changed,
// the staging folders built on them and the files written into those.
#include "orv/globalsafepath.h"
#include "orv/fixedpaths.h"
#include "orv/log.h"
#include "platform/replacementfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A chain of links longer than the kernel follows is refused.
constexpr int kMaxLinks = 40;
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
constexpr mode_t kStagingMode = 0700;

const QString kMarkerName = QStringLiteral(".orvstaging");
// The installation root without its trailing slash.
const QString kInstallRoot = QString::fromLatin1(FixedPaths::kInstallRoot).chopped(1);

template <size_t Count, size_t Length> QStringList textsOf(const char (&paths)[Count][Length])
{
    QStringList out;
    for (const char* path : paths)
        out << QString::fromLatin1(path);
    return out;
}

const QStringList kProgramFolders = textsOf(FixedPaths::kProgramFolders);
const QStringList kDefaultStagingFolders = textsOf(FixedPaths::kDefaultStagingFolders);

QString text(const QByteArray& path)
{
    return QFile::decodeName(path);
}

bool fail(QString& why, const QString& reason)
{
    why = reason;
    return false;
}

// One entry on the way: a trusted owner and, for anything but a link, no
// write access for others unless it is a sticky folder of root's above the
// path.
bool safeEntry(const QByteArray& path, const struct stat& status, bool last, QString& why)
{
    if (!CGlobal::isTrustedOwner(status.st_uid))
        return fail(why, QStringLiteral("%1 belongs to user %2").arg(text(path)).arg(status.st_uid));
    if (S_ISLNK(status.st_mode) || (status.st_mode & kOthersWrite) == 0)
        return true;
    if (!last && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) && status.st_uid == 0)
        return true;
    return fail(why, QStringLiteral("%1 can be written by other users").arg(text(path)));
}

bool readLink(const QByteArray& path, QByteArray& target)
{
    QByteArray buffer(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.constData(), buffer.data(), size_t(buffer.size()));
    if (n <= 0 || n >= buffer.size())
        return false;
    target = buffer.left(int(n));
    return true;
}

// Walks an absolute path from the root as the kernel resolves it, checking
// every entry it passes; `real` ends as the folder or file reached. With
// asAncestor the place reached is checked as a folder above a path.
bool walkPath(const QByteArray& path, QByteArray& real, QString& why, bool asAncestor = false)
{
    std::deque<QByteArray> rest;
    for (const QByteArray& part : path.split('/'))
        rest.push_back(part);
    real.clear();  // "" stands for "/"
    int links = 0;
    struct stat status {};
    while (!rest.empty()) {
        const QByteArray name = rest.front();
        rest.pop_front();
        if (name.isEmpty() || name == ".")
            continue;
        if (name == "..") {
            real.truncate(qMax(0, real.lastIndexOf('/')));
            continue;
        }
        const QByteArray next = real + '/' + name;
        if (::lstat(next.constData(), &status) != 0)
            return fail(why, QStringLiteral("%1: %2").arg(text(next), QString::fromLocal8Bit(std::strerror(errno))));
        if (!safeEntry(next, status, false, why))
            return false;
        if (S_ISLNK(status.st_mode)) {
            QByteArray target;
            if (++links > kMaxLinks || !readLink(next, target))
                return fail(why, QStringLiteral("the link %1 cannot be followed").arg(text(next)));
            if (target.startsWith('/'))
                real.clear();
            const QList<QByteArray> parts = target.split('/');
            for (auto it = parts.crbegin(); it != parts.crend(); ++it)
                rest.push_front(*it);
            continue;
        }
        real = next;
    }
    if (real.isEmpty())
        real = "/";
    // The place reached is the path itself: no sticky exception for it.
    if (::lstat(real.constData(), &status) != 0)
        return fail(why, QStringLiteral("%1: %2").arg(text(real), QString::fromLocal8Bit(std::strerror(errno))));
    return safeEntry(real, status, !asAncestor, why);
}

bool isRefusedFolder(const QString& path)
{
    return path == QLatin1String("/") || path.count(QLatin1Char('/')) == 1 || path == kInstallRoot ||
           kInstallRoot.startsWith(path + QLatin1Char('/')) || kProgramFolders.contains(path);
}

bool isEmptyFolder(const QByteArray& path)
{
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return false;
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

bool createMarker(const QByteArray& folder)
{
    const QByteArray marker = folder + '/' + QFile::encodeName(kMarkerName);
    const int fd = ::open(marker.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd >= 0 && ::close(fd) == 0;
}

bool hasMarker(const QByteArray& folder)
{
    struct stat status {};
    const QByteArray marker = folder + '/' + QFile::encodeName(kMarkerName);
    return ::lstat(marker.constData(), &status) == 0 && S_ISREG(status.st_mode) &&
           CGlobal::isTrustedOwner(status.st_uid);
}

// Each part of the path from the root: none may be a link or anything but
// a folder. `existing` ends as the number of leading parts that exist.
bool checkParts(const QStringList& parts, int& existing, QString& why)
{
    existing = 0;
    QByteArray prefix;
    for (const QString& part : parts) {
        prefix += '/' + QFile::encodeName(part);
        struct stat status {};
        if (::lstat(prefix.constData(), &status) != 0) {
            if (errno == ENOENT)
                return true;
            return fail(why, QStringLiteral("%1: %2").arg(text(prefix), QString::fromLocal8Bit(std::strerror(errno))));
        }
        if (S_ISLNK(status.st_mode))
            return fail(why, QStringLiteral("%1 is a link").arg(text(prefix)));
        if (!S_ISDIR(status.st_mode))
            return fail(why, QStringLiteral("%1 is not a folder").arg(text(prefix)));
        ++existing;
    }
    return true;
}

// The missing parts made one by one, each 0700 whatever the umask says.
bool createParts(const QStringList& parts, int existing, QString& why)
{
    QByteArray prefix;
    for (int i = 0; i < parts.size(); ++i) {
        prefix += '/' + QFile::encodeName(parts.at(i));
        if (i < existing)
            continue;
        if (::mkdir(prefix.constData(), kStagingMode) != 0 || ::chmod(prefix.constData(), kStagingMode) != 0)
            return fail(why, QStringLiteral("%1 cannot be created: %2")
                                 .arg(text(prefix), QString::fromLocal8Bit(std::strerror(errno))));
    }
    return true;
}

// An existing folder becomes ours or is refused.
bool adoptFolder(const QString& path, QString& why)
{
    const QByteArray folder = QFile::encodeName(path);
    struct stat status {};
    if (::lstat(folder.constData(), &status) != 0)
        return fail(why, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    if (!CGlobal::isTrustedOwner(status.st_uid))
        return fail(why, QStringLiteral("%1 belongs to user %2").arg(path).arg(status.st_uid));
    if (hasMarker(folder)) {
        if ((status.st_mode & kOthersWrite) == 0)
            return true;
        if (::chmod(folder.constData(), status.st_mode & 07777 & ~kOthersWrite) != 0)
            return fail(
                why,
                QStringLiteral("%1 cannot be narrowed: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        ORV_LOG_INFO(
            QStringLiteral("Write access of group and others removed from the staging directory %1").arg(path));
        return true;
    }
    if (status.st_mode & kOthersWrite)
        return fail(why, QStringLiteral("%1 can be written by other users and was not made by ORV").arg(path));
    if (!kDefaultStagingFolders.contains(path) && !isEmptyFolder(folder))
        return fail(why, QStringLiteral("%1 holds files and was not made by ORV").arg(path));
    if (!createMarker(folder))
        return fail(
            why,
            QStringLiteral("%1 cannot be marked as ORV's: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return true;
}

bool stagingDirectoryUsable(const QString& path, bool create, QString& why)
{
    if (!path.startsWith(QLatin1Char('/')) || QDir::cleanPath(path) != path)
        return fail(why, QStringLiteral("it is not an absolute path in canonical form"));
    if (isRefusedFolder(path))
        return fail(why, QStringLiteral("it is a folder of the system or of ORV itself"));
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int existing = 0;
    if (!checkParts(parts, existing, why))
        return false;
    // Every folder above the first missing part (or above the path) is safe,
    // so nobody but root or this user can change what comes below it.
    const QString above = QLatin1Char('/') + parts.mid(0, qMin(existing, parts.size() - 1)).join(QLatin1Char('/'));
    QByteArray real;
    if (!walkPath(QFile::encodeName(above), real, why, true))
        return false;
    if (existing < parts.size()) {
        if (!create)
            return fail(why, QStringLiteral("it does not exist"));
        if (!createParts(parts, existing, why))
            return false;
        if (!createMarker(QFile::encodeName(path)))
            return fail(why, QStringLiteral("%1 cannot be marked as ORV's: %2")
                                 .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        ORV_LOG_INFO(QStringLiteral("Created the staging directory %1").arg(path));
    } else if (!adoptFolder(path, why)) {
        return false;
    }
    return CGlobal::isSafePath(path, &why);
}

// The name at `name` in `directory` may be replaced: nothing, a regular
// file, or a link to another plain name of the same folder.
bool replaceableEntry(int directory, const QByteArray& name)
{
    struct stat status {};
    if (::fstatat(directory, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISREG(status.st_mode))
        return true;
    if (!S_ISLNK(status.st_mode))
        return false;
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(directory, name.constData(), target, sizeof target);
    return n > 0 && size_t(n) < sizeof target && !std::memchr(target, '/', size_t(n));
}

}  // namespace

bool CGlobal::isTrustedOwner(unsigned int uid)
{
    return uid == 0 || uid == unsigned(::geteuid());
}

bool CGlobal::isSafePath(const QString& path, QString* why)
{
    QString reason;
    QByteArray real;
    const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
    const bool safe = !path.isEmpty() && walkPath(QFile::encodeName(absolute), real, reason);
    if (!safe && why)
        *why = path.isEmpty() ? QStringLiteral("no path given") : reason;
    return safe;
}

bool CGlobal::checkStagingDirectory(const QString& path, bool create, QString* why)
{
    QString reason;
    if (stagingDirectoryUsable(path, create, reason))
        return true;
    ORV_LOG_ERROR(QStringLiteral("The staging directory %1 is refused: %2. Set StagingDirectory to a new or empty "
                                 "folder below folders that only root can write to, or remove %1 so that ORV makes "
                                 "it anew.")
                      .arg(path, reason));
    if (why)
        *why = reason;
    return false;
}

bool CGlobal::writeNewFile(const QString& path, const QByteArray& content, unsigned int mode)
{
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    const int directory =
        ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return false;
    bool written = false;
    if (!name.isEmpty() && replaceableEntry(directory, name)) {
        CReplacementFile file(directory, name);
        file.setPermissions(mode);
        written = file.open() && file.write(content.constData(), size_t(content.size())) && file.commit();
    }
    ::close(directory);
    return written;
}
