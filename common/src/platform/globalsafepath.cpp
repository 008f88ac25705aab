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
constexpr mode_t kExportFolderMode = 0700;
constexpr mode_t kExportFileMode = 0600;

const QString kMarkerName = QString::fromLatin1(CGlobal::kStagingMarker);
// The installation root without its trailing slash.
const QString kInstallRootDir = QString::fromLatin1(FixedPaths::kInstallRootDir).chopped(1);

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

// What a walk asks of the entries it passes: the safe-directory check wants
// every one of them safe; a file that the user names (an export) only needs
// every link on the way to be one that nobody else can have placed.
enum class WalkRule { SafeEntries, TrustedLinks };

// A link that may be followed to a file the user named: root's or this
// user's, in a folder that passes the safe-directory check.
bool trustedLink(const QByteArray& link, const struct stat& status, const QByteArray& folder, QString& why)
{
    if (!CGlobal::isTrustedOwner(status.st_uid))
        return fail(why, QStringLiteral("the link %1 belongs to user %2").arg(text(link)).arg(status.st_uid));
    QString reason;
    if (!CGlobal::isSafePath(folder.isEmpty() ? QStringLiteral("/") : text(folder), &reason))
        return fail(why, QStringLiteral("the link %1 is not followed: %2").arg(text(link), reason));
    return true;
}

// What a walk to a file the user named finds besides the place reached.
struct Trail {
    QList<QByteArray> missing;  // the parts below the last folder that exists
    bool refused = false;  // a link was refused; false: the path cannot be reached
};

// The parts from a missing entry on, which a walk that allows them hands
// back: plain names only, as nothing below a missing folder can be resolved.
bool takeMissing(const QByteArray& first, std::deque<QByteArray>& rest, QList<QByteArray>& missing,
                 const QByteArray& real, QString& why)
{
    missing = {first};
    for (const QByteArray& part : rest) {
        if (part == "..")
            return fail(why, QStringLiteral("%1 does not exist").arg(text(real + '/' + first)));
        if (!part.isEmpty() && part != ".")
            missing.append(part);
    }
    return true;
}

// Walks an absolute path from the root as the kernel resolves it, checking
// every entry it passes by `rule`; `real` ends as the folder or file reached.
// With asAncestor the place reached is checked as a folder above a path.
// With a trail a missing entry ends the walk: `real` is then the last
// folder that exists and the trail's `missing` the parts below it.
bool walkPath(const QByteArray& path, QByteArray& real, QString& why, bool asAncestor = false,
              WalkRule rule = WalkRule::SafeEntries, Trail* trail = nullptr)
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
        if (::lstat(next.constData(), &status) != 0) {
            if (trail && errno == ENOENT) {
                if (!takeMissing(name, rest, trail->missing, real, why))
                    return false;
                break;
            }
            return fail(why, QStringLiteral("%1: %2").arg(text(next), QString::fromLocal8Bit(std::strerror(errno))));
        }
        const bool passes = rule == WalkRule::SafeEntries
                                ? safeEntry(next, status, false, why)
                                : !S_ISLNK(status.st_mode) || trustedLink(next, status, real, why);
        if (trail)
            trail->refused = !passes;
        if (!passes)
            return false;
        if (S_ISLNK(status.st_mode)) {
            QByteArray target;
            if (++links > kMaxLinks || !readLink(next, target)) {
                if (trail)
                    trail->refused = true;
                return fail(why, QStringLiteral("the link %1 cannot be followed").arg(text(next)));
            }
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
    if (rule == WalkRule::TrustedLinks)
        return true;
    // The place reached is the path itself: no sticky exception for it.
    if (::lstat(real.constData(), &status) != 0)
        return fail(why, QStringLiteral("%1: %2").arg(text(real), QString::fromLocal8Bit(std::strerror(errno))));
    return safeEntry(real, status, !asAncestor, why);
}

bool isRefusedFolder(const QString& path)
{
    return path == QLatin1String("/") || path.count(QLatin1Char('/')) == 1 || path == kInstallRootDir ||
           kInstallRootDir.startsWith(path + QLatin1Char('/')) || kProgramFolders.contains(path);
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

// Where a file the user named ends up: `folder` exists and holds no link on
// its way; `missing` are the parts below it still to be made, the file's own
// name last.
struct ExportTarget {
    QByteArray folder;
    QList<QByteArray> missing;

    QByteArray path() const { return (folder == "/" ? QByteArray() : folder) + '/' + missing.join('/'); }
};

enum class Verdict { Usable, Refused, Unreachable };

Verdict refuse(QString& why, const QString& reason)
{
    why = reason;
    return Verdict::Refused;
}

// `path` itself and, when it exists, where its links lead.
QStringList formsOf(const char* path)
{
    const QString literal = QString::fromLatin1(path);
    const QString canonical = QFileInfo(literal).canonicalFilePath();
    return canonical.isEmpty() || canonical == literal ? QStringList{literal} : QStringList{literal, canonical};
}

// Refused: the program's database, key and pid file, and with `folders`
// everything in the folders an export never writes into.
Verdict programPlace(const QString& target, bool folders, QString& why)
{
    for (const char* file : {FixedPaths::kDatabaseFile, FixedPaths::kKeyFile, FixedPaths::kPidFile}) {
        if (formsOf(file).contains(target))
            return refuse(why, QStringLiteral("%1 is a file of ORV itself").arg(target));
    }
    for (const char* folder : FixedPaths::kNoExportFolders) {
        for (const QString& form : formsOf(folder)) {
            if (folders && target.startsWith(form + QLatin1Char('/')))
                return refuse(why, QStringLiteral("%1 lies in %2, a folder of ORV itself").arg(target, form));
        }
    }
    return Verdict::Usable;
}

Verdict resolveTarget(const QString& path, bool programFolders, ExportTarget& target, QString& why)
{
    if (path.isEmpty())
        return refuse(why, QStringLiteral("no file name given"));
    // Not cleaned: "a/../b" goes where the kernel takes it, through a.
    const QByteArray raw =
        QFile::encodeName(QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path);
    const QByteArray last = raw.mid(raw.lastIndexOf('/') + 1);
    if (last.isEmpty() || last == "." || last == "..")
        return refuse(why, QStringLiteral("%1 names a folder").arg(path));
    QByteArray real;
    Trail trail;
    if (!walkPath(raw, real, why, false, WalkRule::TrustedLinks, &trail))
        return trail.refused ? Verdict::Refused : Verdict::Unreachable;
    target.missing = trail.missing;
    if (target.missing.isEmpty()) {
        struct stat status {};
        if (::lstat(real.constData(), &status) != 0)
            return Verdict::Unreachable;
        if (!S_ISREG(status.st_mode))
            return refuse(why, QStringLiteral("%1 is not a regular file").arg(text(real)));
        const int slash = real.lastIndexOf('/');
        target.missing = {real.mid(slash + 1)};
        real = slash > 0 ? real.left(slash) : QByteArray("/");
    }
    target.folder = real;
    return programPlace(text(target.path()), programFolders, why);
}

// The target of a file the user named; `why`, when given, gets the reason
// of a refusal only.
Verdict resolveExportTarget(const QString& path, bool programFolders, ExportTarget& target, QString* why)
{
    QString reason;
    const Verdict verdict = resolveTarget(path, programFolders, target, reason);
    if (verdict == Verdict::Refused && why)
        *why = reason;
    return verdict;
}

// The folder opened part by part without following a link: what is opened is
// what was checked, or nothing.
int openFolderNoFollow(const QByteArray& folder)
{
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray& part : folder.split('/')) {
        if (part.isEmpty() || fd < 0)
            continue;
        const int next = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

// The names in an open folder, "." and ".." left out.
bool namesIn(int folder, QList<QByteArray>& names)
{
    const int copy = ::dup(folder);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(QByteArray(entry->d_name));
    }
    ::closedir(dir);
    return true;
}

// Everything inside the open folder but the entry named `keep`: a folder is
// entered without following a link and emptied before it goes.
bool removeInside(int folder, const QByteArray& keep)
{
    QList<QByteArray> names;
    if (!namesIn(folder, names))
        return false;
    for (const QByteArray& name : names) {
        if (name == keep)
            continue;
        struct stat status {};
        if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;  // gone meanwhile
            return false;
        }
        if (S_ISDIR(status.st_mode)) {
            const int inner = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner < 0)
                return false;
            const bool emptied = removeInside(inner, QByteArray());
            ::close(inner);
            if (!emptied || ::unlinkat(folder, name.constData(), AT_REMOVEDIR) != 0)
                return false;
        } else if (::unlinkat(folder, name.constData(), 0) != 0) {
            return false;
        }
    }
    return true;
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

bool CGlobal::isPlainFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // No file system here holds a longer name, so it can only be hostile.
    if (QFile::encodeName(name).size() > NAME_MAX)
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool CGlobal::clearStagingDirectory(const QString& path)
{
    if (!QDir::isAbsolutePath(path))
        return false;
    const int folder = openFolderNoFollow(QFile::encodeName(QDir::cleanPath(path)));
    if (folder < 0)
        return false;
    const bool cleared = removeInside(folder, QFile::encodeName(kMarkerName));
    ::close(folder);
    return cleared;
}

bool CGlobal::removeStagingDirectory(const QString& path, QString* why)
{
    QString reason;
    const bool removed = [&]() {
        if (!QDir::isAbsolutePath(path))
            return fail(reason, QStringLiteral("the path is not absolute"));
        const QByteArray clean = QFile::encodeName(QDir::cleanPath(path));
        const QByteArray marker = QFile::encodeName(kMarkerName);
        const int folder = openFolderNoFollow(clean);
        if (folder < 0)
            return fail(reason, QStringLiteral("it cannot be opened without following a link"));
        struct stat status {};
        // Looked at before the check, which marks an empty folder itself.
        const bool marked =
            ::fstatat(folder, marker.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
        bool done = false;
        if (!marked)
            fail(reason, QStringLiteral("it holds no marker %1, so ORV did not make it").arg(kMarkerName));
        else if (!CGlobal::checkStagingDirectory(QFile::decodeName(clean), false, &reason))
            done = false;
        else if (!removeInside(folder, marker) || ::unlinkat(folder, marker.constData(), 0) != 0)
            fail(reason, QStringLiteral("an entry in it cannot be removed"));
        else
            done = true;
        ::close(folder);
        if (done && ::rmdir(clean.constData()) != 0)
            return fail(
                reason,
                QStringLiteral("the folder cannot be removed: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return done;
    }();
    if (!removed && why)
        *why = reason;
    return removed;
}

bool CGlobal::checkExportTarget(const QString& path, bool programFolders, QString* why)
{
    ExportTarget target;
    return resolveExportTarget(path, programFolders, target, why) != Verdict::Refused;
}

bool CGlobal::makeFolder(const QString& path, unsigned int mode)
{
    if (path.isEmpty())
        return false;
    const QByteArray name = QFile::encodeName(QDir::cleanPath(QDir(path).absolutePath()));
    if (::mkdir(name.constData(), mode_t(mode & 07777)) != 0)
        return false;
    // mkdir leaves out what the umask takes away; what is changed is the
    // folder just made, never what a link put in its place leads to.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool exact = fd >= 0 && ::fchmod(fd, mode_t(mode & 07777)) == 0;
    if (fd >= 0)
        ::close(fd);
    return exact;
}

bool CGlobal::makeFolders(const QString& path, unsigned int mode)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    QString prefix;
    for (const QString& part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        prefix += QLatin1Char('/') + part;
        // Made by another meanwhile is as good.
        if (!QFileInfo(prefix).isDir() && !makeFolder(prefix, mode) && !QFileInfo(prefix).isDir())
            return false;
    }
    return QFileInfo(clean).isDir();
}

bool CGlobal::makeSafeFolder(const QString& path, unsigned int mode, QString* why)
{
    QString reason;
    const bool usable = [&]() {
        if (!QFileInfo(path).isDir() && !QFileInfo(path).isSymLink() && !makeFolders(path, mode))
            return fail(reason, QStringLiteral("it cannot be made"));
        const QByteArray name = QFile::encodeName(QDir::cleanPath(QDir(path).absolutePath()));
        const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return fail(reason, QStringLiteral("it is a link or no folder"));
        struct stat status {};
        const bool looked = ::fstat(fd, &status) == 0;
        const bool trusted = looked && isTrustedOwner(status.st_uid);
        const bool wide = trusted && (status.st_mode & 022) != 0;
        const bool narrowed = !wide || ::fchmod(fd, status.st_mode & 07755) == 0;
        ::close(fd);
        if (!looked)
            return fail(reason, QStringLiteral("it cannot be looked at"));
        if (!trusted)
            return fail(reason, QStringLiteral("it belongs to user %1").arg(status.st_uid));
        if (!narrowed)
            return fail(reason, QStringLiteral("its mode cannot be narrowed"));
        if (wide)
            ORV_LOG_INFO(QStringLiteral("Removed the write access of group and others from %1").arg(path));
        return isSafePath(path, &reason);
    }();
    if (!usable && why)
        *why = reason;
    return usable;
}

bool CGlobal::makeExportFolders(const QString& path, QString* why)
{
    ExportTarget target;
    if (resolveExportTarget(path, true, target, why) != Verdict::Usable)
        return false;
    int fd = openFolderNoFollow(target.folder);
    for (int i = 0; fd >= 0 && i + 1 < target.missing.size(); ++i) {
        const QByteArray& name = target.missing.at(i);
        const bool made = ::mkdirat(fd, name.constData(), kExportFolderMode) == 0;
        const int next = made || errno == EEXIST
                             ? ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                             : -1;
        ::close(fd);
        fd = next;
        // The umask takes nothing away from a folder made here.
        if (fd >= 0 && made && ::fchmod(fd, kExportFolderMode) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool CGlobal::writeExportFile(const QString& path, const QByteArray& content, bool programFolders, QString* why)
{
    ExportTarget target;
    // Without the folder that would hold it, nothing can be written.
    if (resolveExportTarget(path, programFolders, target, why) != Verdict::Usable || target.missing.size() != 1)
        return false;
    const int folder = openFolderNoFollow(target.folder);
    if (folder < 0)
        return false;
    const QByteArray& name = target.missing.first();
    bool written = false;
    // What took the name since the check is replaced only if it is a file.
    struct stat status {};
    if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? S_ISREG(status.st_mode)
                                                                               : errno == ENOENT) {
        CReplacementFile file(folder, name);
        file.setPermissions(kExportFileMode);
        written = file.open() && file.write(content.constData(), size_t(content.size())) && file.commit();
    } else if (why) {
        *why = QStringLiteral("%1 is not a regular file").arg(text(target.path()));
    }
    ::close(folder);
    return written;
}
