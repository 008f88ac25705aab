// Reading, writing, copying and removing files and directory trees.
#include "orv/globalfiles.h"
#include "orv/fixedpaths.h"
#include "orv/globalconsole.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"
#include "orv/mallocblock.h"
#include "orv/processstate.h"
#include "platform/replacementfile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Visible regular files (and links to them); no special files.
constexpr QDir::Filters kFiles = QDir::Files;
// Real subdirectories only: a link to a directory is never walked into, so
// a tree operation cannot reach outside its tree or loop.
constexpr QDir::Filters kSubdirectories = QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks;

// Removes the files of a directory and its subdirectories; a link to a
// directory is removed as a link.
bool removeContents(const QString& directory)
{
    // Works together with removeDirectoryRecursively, which calls back here for each real
    // subdirectory. The first failure stops the work, and what was removed by then stays removed.
    QDir dir(directory);
    for (const QString& name : dir.entryList(kFiles)) {
        if (!CGlobal::removeFile(dir.filePath(name)))
            return false;
    }
    // This listing includes links to directories, which kSubdirectories leaves out. Real
    // directories pass through untouched and are handled by the next loop.
    for (const QFileInfo& link : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (link.isSymLink() && !QFile::remove(link.filePath()))
            return false;
    }
    for (const QString& name : dir.entryList(kSubdirectories)) {
        if (!CGlobal::removeDirectoryRecursively(directory + QLatin1Char('/') + name))
            return false;
    }
    return true;
}

// The text is copied at once, because strerror may reuse its buffer on the next call.
QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Text as a file opened in text mode reads it.
QString textOf(QByteArray bytes)
{
    // QBuffer needs a byte array it may modify, hence the parameter by value. Text mode turns
    // "\r\n" into "\n".
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly | QIODevice::Text);
    QTextStream stream(&buffer);
    return stream.readAll();
}

}  // namespace

// On success bytes holds the whole file and why is left alone; on failure bytes is empty and why,
// if given, receives the reason. A file of exactly maxBytes is accepted.
bool CGlobal::readBoundedFile(const QString& path, qint64 maxBytes, QByteArray& bytes, QString* why, bool followLink)
{
    bytes.clear();
    QString reason;
    // Non-blocking: the open of a pipe must not wait for a writer.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW);
    const int fd = path.isEmpty() ? -1 : ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0) {
        // With an empty path no open took place and errno would be stale, so ENOENT stands in for
        // it.
        const int error = path.isEmpty() ? ENOENT : errno;
        reason = error == ELOOP && !followLink ? QStringLiteral("it is a link")
                 : error == ENOENT             ? QStringLiteral("it does not exist")
                                               : QStringLiteral("it cannot be opened: %1").arg(errnoText(error));
    } else {
        // The check is made on the open descriptor, so it concerns the very file that is read,
        // even if the path is replaced meanwhile.
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            reason = QStringLiteral("it is not a regular file");
        } else if (status.st_size > maxBytes) {
            reason =
                QStringLiteral("it holds %1 bytes, more than the %2 that are read").arg(status.st_size).arg(maxBytes);
        } else {
            // The size may be stale or 0 (a file of /proc): read to the end,
            // one byte past the bound at most.
            bytes.reserve(int(status.st_size));
            char chunk[65536];
            ssize_t got = 0;
            while (bytes.size() <= maxBytes) {
                // The extra byte tells a full file from a too long one. With maxBytes 100 and 100
                // bytes held, room is 1: end of file accepts the 100, one more byte makes 101 and
                // is refused.
                const qint64 room = maxBytes + 1 - bytes.size();
                got = ::read(fd, chunk, size_t(std::min<qint64>(room, qint64(sizeof chunk))));
                // A signal that interrupts the read is no error; the same read is tried again.
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                bytes.append(chunk, int(got));
            }
            if (got < 0)
                reason = QStringLiteral("it cannot be read: %1").arg(errnoText(errno));
            else if (bytes.size() > maxBytes)
                reason = QStringLiteral("it holds more than the %1 bytes that are read").arg(maxBytes);
        }
        ::close(fd);
    }
    if (reason.isEmpty())
        return true;
    bytes.clear();
    if (why)
        *why = reason;
    return false;
}

// On success the caller owns buffer, which comes from malloc, and length leaves out the closing
// zero byte. On failure buffer is not touched, though a short read still sets length.
int CGlobal::readFileToBuffer(const QString& path, char*& buffer, unsigned int& length)
{
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file) {
        ORV_LOG_ERROR(QStringLiteral("Could not open the file %1").arg(path));
        return 1;
    }
    if (std::fseek(file, 0, SEEK_END) != 0) {
        ORV_LOG_ERROR(QStringLiteral("Failed during fseek to the end of the file"));
        std::fclose(file);
        return 1;
    }
    // A failed ftell (-1) and sizes from 0x7fffffff up take the same path as a failed malloc. The
    // extra byte holds the terminator, so an empty file gives a one-byte block and length 0.
    const long size = std::ftell(file);
    CGlobal::MallocBlock<char> block(
        size < 0 || size >= 0x7fffffffL ? nullptr : static_cast<char*>(std::malloc(size_t(size) + 1)));
    if (!block) {
        ORV_LOG_ERROR(QStringLiteral("Error in allocating memory"));
        std::fclose(file);
        return 1;
    }
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        ORV_LOG_ERROR(QStringLiteral("Failed during fseek to the start of the file"));
        std::fclose(file);
        return 1;
    }
    const size_t got = std::fread(block.get(), 1, size_t(size), file);
    std::fclose(file);
    length = unsigned(got);
    if (got != size_t(size)) {
        ORV_LOG_INFO(QStringLiteral("Length of the file read is : %1").arg(got));
        return 1;
    }
    block.get()[got] = '\0';
    buffer = block.release();
    return 0;
}

bool CGlobal::readFileText(QString& text, const QString& path, qint64 maxBytes, QString* why, bool followLink)
{
    QByteArray bytes;
    if (!readBoundedFile(path, maxBytes, bytes, why, followLink))
        return false;
    text = textOf(bytes);
    return true;
}

// Appends to lines the non-empty lines with their white space simplified: "  a   b " becomes "a
// b", and a line of blanks is dropped.
int CGlobal::readFileLines(const QString& path, QStringList& lines)
{
    QString text;
    if (!readFileText(text, path)) {
        ORV_LOG_INFO(QStringLiteral("Failed to open file [%1] in read only mode").arg(path));
        return 1;
    }
    QTextStream stream(&text);
    while (!stream.atEnd()) {
        const QString line = stream.readLine().simplified();
        if (!line.isEmpty())
            lines << line;
    }
    if (!lines.isEmpty())
        return 0;
    ORV_LOG_INFO(QStringLiteral("Failed to read file [%1] or file is empty").arg(path));
    return 1;
}

// Written beside the target and renamed over it, so that a failed write
// never leaves a half-written file and keeps the old one.
bool CGlobal::writeFileText(const QString& text, const QString& path)
{
    // The text ends at its first null character, as a C string would: "ab", a null and "cd" write
    // only "ab".
    const int nul = text.indexOf(QChar(0));
    return CReplacementFile::replace(path, (nul < 0 ? text : text.left(nul)).toUtf8());
}

// A file that is already gone counts as removed; an empty path is a failure.
bool CGlobal::removeFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    // exists() follows links and is false for a dangling one, so isSymLink is asked too; otherwise
    // such a link would be reported as removed and stay.
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    return QFile::remove(path);
}

bool CGlobal::copyFileWithRetry(const QString& source, const QString& target, bool replace)
{
    if (!QFile::exists(source))
        return false;
    // QFile::copy does not overwrite, so a target that is still there makes all three attempts
    // fail.
    if (replace)
        QFile::remove(target);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (QFile::copy(source, target))
            return true;
        // Pauses only between attempts, so a copy that keeps failing waits 4 seconds in total. The
        // calling thread is blocked meanwhile.
        if (attempt < 3)
            msleep(2000);
    }
    return false;
}

// Unlike removeFile, a directory that does not exist is a failure here.
bool CGlobal::removeDirectoryRecursively(const QString& directory)
{
    QDir dir(directory);
    if (!dir.exists())
        return false;
    if (!removeContents(directory))
        return false;
    // Files that appeared meanwhile keep the directory.
    if (!dir.entryList(kFiles).isEmpty())
        return false;
    // rmdir takes only an empty directory, so a hidden entry, which the listings skip, also makes
    // this return false.
    return QDir().rmdir(dir.absolutePath());
}

// Empties the directory but keeps it; its subdirectories are removed entirely.
bool CGlobal::clearDirectory(const QString& directory)
{
    if (!QDir(directory).exists())
        return false;
    return removeContents(directory);
}

// Copies matching files first, then the subdirectories if recurse is set. The first file that
// cannot be copied ends the work with false, and copies already made stay in the target.
bool CGlobal::copyDirectoryWithExclusions(const QString& source, const QString& target, const QStringList& nameFilters,
                                          bool recurse, bool makeExecutable, bool move, const QStringList& exclusions,
                                          int timeout)
{
    QDir sourceDir(source);
    sourceDir.setNameFilters(nameFilters);
    if (!sourceDir.exists())
        return false;
    // Copied into only as a folder of its own, never through a link.
    if (QFileInfo(target).isSymLink() || (!QFileInfo(target).isDir() && !makeFolder(target, 0700)))
        return false;

    bool result = true;
    int counter = 0;
    // At every tenth entry: true when the time budget is spent.
    auto timeIsUp = [&]() {
        // A timeout of 0 or less means no limit. The elapsed time comes from the shared staging
        // timer, so time spent before this call counts too.
        if (timeout <= 0 || ++counter < 10)
            return false;
        const qint64 elapsed = orvState().g_stagingTimer.elapsedMs();
        ORV_LOG_INFO(QStringLiteral("Count  =%1 Time elapsed = %2, TimeOut = %3").arg(10).arg(elapsed).arg(timeout));
        counter = 0;
        return elapsed > timeout;
    };

    for (const QString& name : sourceDir.entryList(kFiles)) {
        if (!result)
            break;
        // A link of the source could lead anywhere on the host: never copied.
        if (QFileInfo(source + QLatin1Char('/') + name).isSymLink()) {
            ORV_LOG_WARN(QStringLiteral("%1/%2 is a link; it is not copied").arg(source, name));
            continue;
        }
        if (exclusions.contains(name, Qt::CaseInsensitive)) {
            ORV_LOG_INFO(QStringLiteral("File %1 present in exclusion List. Not copying it").arg(name));
        } else {
            const QString from = source + QLatin1Char('/') + name;
            const QString to = target + QLatin1Char('/') + name;
            ORV_LOG_INFO(QStringLiteral("copying file: %1").arg(from));
            bool copied = false;
            // Three attempts without a pause. A file that already exists in the target fails all
            // of them, since QFile::copy does not replace it.
            for (int attempt = 0; attempt < 3 && !copied; ++attempt) {
                copied = QFile::copy(from, to);
                if (!copied)
                    ORV_LOG_INFO(QStringLiteral("File : %1 copy failed. Retrying the operation").arg(from));
            }
            if (copied) {
                ORV_LOG_INFO(QStringLiteral("file succesfully copied"));
                // The source goes only after its copy succeeded, so a failed move loses nothing.
                if (move)
                    QFile::remove(from);
                if (makeExecutable)
                    QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ExeOwner);
            } else {
                result = false;
            }
        }
        if (timeIsUp())
            return false;
    }

    if (recurse && result) {
        counter = 0;
        // Listed through a fresh QDir, because the name filters on sourceDir would hide folders
        // whose names do not match, such as "logs" under "*.txt".
        for (const QString& name : QDir(source).entryList(kSubdirectories)) {
            // The exclusions apply to the top folder only. The nested call gets timeout 0, so the
            // time budget is checked here between subdirectories, not inside them.
            result = copyDirectoryWithExclusions(source + QLatin1Char('/') + name, target + QLatin1Char('/') + name,
                                                 nameFilters, true, makeExecutable, move, QStringList(), 0);
            if (!result)
                break;
            if (timeIsUp())
                return false;
        }
    }
    return result;
}

// Adds to total without resetting it, which lets the recursion sum up; the caller sets the
// starting value. The name filters select files, not the subdirectories walked.
void CGlobal::directorySize(const QString& directory, const QStringList& nameFilters, qint64& total)
{
    QDir dir(directory);
    if (!dir.exists())
        return;
    // What a copy takes: regular files, no link and no folder entry.
    for (const QFileInfo& entry : dir.entryInfoList(nameFilters, QDir::Files | QDir::NoSymLinks))
        total += entry.size();
    for (const QString& name : dir.entryList(kSubdirectories))
        directorySize(directory + QLatin1Char('/') + name, nameFilters, total);
}

// "/a/b" gives "b", and "/a/b/" gives an empty string. A path without a slash comes back whole.
QString CGlobal::lastPathComponent(const QString& path)
{
    return path.split(QLatin1Char('/')).last();
}

// Both arguments are copies, so the changes below do not reach the caller.
bool CGlobal::makePath(QDir directory, QString path)
{
    static const QString root = QString::fromLatin1(FixedPaths::kInstallRootDir);
    // A path equal to the directory means the directory itself. A path that starts with the
    // installation root loses that prefix, in any letter case, and is then taken relative to the
    // directory.
    if (path == directory.absolutePath())
        path = QStringLiteral(".");
    else if (path.startsWith(root, Qt::CaseInsensitive))
        path.remove(root, Qt::CaseInsensitive);

    QString absolute = directory.absolutePath();
    if (!absolute.startsWith(root, Qt::CaseInsensitive))
        return makeFolders(directory.absoluteFilePath(path), 0700);
    // The working directory belongs to the whole process, so relative paths in other threads are
    // affected until it is put back. It is restored whether or not the folders were made.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(root);
    directory.setPath(absolute.remove(root, Qt::CaseInsensitive));
    const bool made = makeFolders(directory.absoluteFilePath(path), 0700);
    QDir::setCurrent(previous);
    return made;
}
