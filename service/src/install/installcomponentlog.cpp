// The shared component log that the self-installing packages append to: a
// banner before each of their runs, and afterwards the text behind the last
// banner as the run's installation log. The log is never truncated, so it
// is read from its end. Root writes these logs in folders that pass the
// safe-directory check and never through a link planted at their names.
#include "install/install.h"

#include "orv/fixedpaths.h"
#include "orv/globalsafepath.h"
#include "orv/installconstants.h"
#include "orv/log.h"
#include "orv/processstate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The blocks in which the component log is searched from its end.
constexpr qint64 kSearchBlock = 64 * 1024;

constexpr unsigned int kComponentLogFolderMode = 0755;
constexpr unsigned int kLocalhostFolderMode = 0700;
constexpr unsigned int kComponentLogFileMode = 0600;

// A regular file opened without following a link at its name; a FIFO or a
// device planted there is refused without blocking on it. -1 otherwise.
int openRegularFile(const QString& path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          mode_t(kComponentLogFileMode));
    struct stat status {};
    if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
                    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Where the last occurrence of `needle` starts, -1 without one. Blocks
// overlap by the needle's length less one, so none is missed at a seam.
qint64 lastOffsetOf(QFile& file, const QByteArray& needle)
{
    qint64 end = file.size();
    QByteArray seam;
    while (end > 0) {
        const qint64 start = qMax<qint64>(0, end - kSearchBlock);
        if (!file.seek(start))
            return -1;
        QByteArray block = file.read(end - start);
        if (block.size() != end - start)
            return -1;
        block += seam;
        const int hit = block.lastIndexOf(needle);
        if (hit >= 0)
            return start + hit;
        seam = block.left(needle.size() - 1);
        end = start;
    }
    return -1;
}

// Control characters but backspace, tab, line feed, vertical tab and
// carriage return.
bool isDropped(QChar c)
{
    const ushort code = c.unicode();
    return code <= 7 || code == 12 || (code >= 14 && code <= 31) || code == 127;
}

QString withoutControlCharacters(const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text)
        if (!isDropped(c))
            kept += c;
    return kept;
}

}  // namespace

int CInstall::configureComponentLog()
{
    const QString path = QString::fromLatin1(FixedPaths::kComponentLogFile);
    const QString folder = QFileInfo(path).absolutePath();
    // The packages' shared folder: they append as root, others may read.
    QString why;
    if (!CGlobal::makeSafeFolder(folder, kComponentLogFolderMode, &why)) {
        ORV_LOG_ERROR(QStringLiteral("Unable to create directory path %1.").arg(folder));
        ORV_LOG_ERROR(QStringLiteral("The folder %1 is not used: %2").arg(folder, why));
        return 1;
    }
    QFile file;
    const int fd = openRegularFile(path, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0 || !file.open(fd, QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        ORV_LOG_ERROR(QStringLiteral("Unable to open/create file %1.").arg(path));
        return 1;
    }
    file.write(kInstallLogHeader.toUtf8());
    file.flush();
    file.close();
    return 0;
}

// Read as bytes: a text-mode read would drop the carriage returns that the
// log keeps.
QString CInstall::readComponentLogFile()
{
    QString result = kInstallLogMissingText;
    QFile file;
    const int fd = openRegularFile(QString::fromLatin1(FixedPaths::kComponentLogFile), O_RDONLY);
    if (fd >= 0 && !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        ::close(fd);
    if (file.isOpen()) {
        const QByteArray banner = kInstallLogHeader.toUtf8();
        const qint64 at = lastOffsetOf(file, banner);
        if (file.seek(at < 0 ? 0 : at + banner.size())) {
            const QByteArray tail = file.readAll();
            result = kInstallLogHeader + QString::fromUtf8(tail.constData(), tail.size());
        }
        file.close();
    }
    return withoutControlCharacters(result);
}

int CInstall::writeComponentLog(const QString& componentFile, const QString& text)
{
    if (!isPlainComponentName(componentFile)) {
        ORV_LOG_WARN(QStringLiteral("The component file name [%1] is not a plain file name; its log is not written")
                         .arg(componentFile));
        return 1;
    }
    const int zip = componentFile.indexOf(QLatin1String(".zip"));
    const QString name = (zip < 0 ? componentFile : componentFile.left(zip)) + QStringLiteral(".log");
    const QDir logDir = orvState().g_logDir;
    const QString localhost = logDir.absoluteFilePath(QStringLiteral("localhost"));
    QString why;
    const bool inFolder = CGlobal::makeSafeFolder(localhost, kLocalhostFolderMode, &why);
    if (!inFolder)
        ORV_LOG_WARN(QStringLiteral("The folder %1 is not used: %2").arg(localhost, why));
    const QString path = inFolder ? localhost + QLatin1Char('/') + name : logDir.absoluteFilePath(name);
    // Replaced whole beside its place: a link planted at the name is never
    // written through.
    if ((!inFolder && !CGlobal::isSafePath(logDir.absolutePath())) ||
        !CGlobal::writeNewFile(path, text.toUtf8(), kComponentLogFileMode)) {
        ORV_LOG_WARN(QStringLiteral("Not able to open component log file [%1] to write the log").arg(path));
        return 1;
    }
    return 0;
}
