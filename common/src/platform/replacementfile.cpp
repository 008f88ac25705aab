/*
 * Puts new content in place of a file in one step: open() creates a randomly named temporary file
 * in the target's directory, write() fills it, and commit() syncs, closes and renames it over the
 * target. m_fd and m_temporaryName record what still has to be undone; cancel() undoes it, and
 * fail() calls cancel() after keeping the first errno. The static replace() runs the whole
 * sequence for a path, after deciding whether a symbolic link there may be followed.
 */
#include "platform/replacementfile.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kNameAttempts = 16;

// Closes a descriptor when it goes out of scope.
class FdHolder
{
public:
    explicit FdHolder(int fd) : m_fd(fd) {}
    ~FdHolder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FdHolder(const FdHolder&) = delete;
    FdHolder& operator=(const FdHolder&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

CReplacementFile::CReplacementFile(int directoryFd, const QByteArray& name) : m_directoryFd(directoryFd), m_name(name)
{}

CReplacementFile::~CReplacementFile()
{
    cancel();
}

bool CReplacementFile::fail()
{
    // EIO stands in when errno is 0, so a failure never leaves m_error at 0.
    if (m_error == 0)
        m_error = errno ? errno : EIO;
    cancel();
    return false;
}

bool CReplacementFile::open()
{
    if (m_fd >= 0 || m_error)
        return false;
    // The new file takes the old one's permission bits.
    struct stat old {};
    const bool replacing = ::fstatat(m_directoryFd, m_name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        m_temporaryName =
            '.' + m_name + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".part";
        // O_EXCL makes a taken name fail with EEXIST, the only error worth a new random name; any
        // other ends the loop at once.
        m_fd = ::openat(m_directoryFd, m_temporaryName.constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, m_mode >= 0 ? mode_t(m_mode) : 0666);
        if (m_fd >= 0 || errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        m_temporaryName.clear();
        return fail();
    }
    // A fixed mode is set whatever the umask left of it.
    if (m_mode >= 0 && ::fchmod(m_fd, mode_t(m_mode)) != 0)
        return fail();
    // Without a fixed mode the old bits are copied only from a regular file; a new target keeps
    // 0666 less the umask.
    if (m_mode < 0 && replacing && S_ISREG(old.st_mode) && ::fchmod(m_fd, old.st_mode & 07777) != 0)
        return fail();
    return true;
}

bool CReplacementFile::write(const char* data, size_t size)
{
    if (m_fd < 0)
        return false;
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so a full disk is reported for it.
            if (n == 0)
                errno = ENOSPC;
            return fail();
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool CReplacementFile::sync()
{
    if (m_fd < 0)
        return false;
    return ::fsync(m_fd) == 0 || fail();
}

bool CReplacementFile::commit()
{
    if (m_fd < 0)
        return false;
    // Space is only certain once the data is on the disk: some file systems
    // report a full disk at fsync or close, not at write.
    if (::fsync(m_fd) != 0)
        return fail();
    const int fd = m_fd;
    // Cleared before close(), so that cancel() does not close the descriptor again when close()
    // reports an error.
    m_fd = -1;
    if (::close(fd) != 0)
        return fail();
    if (::renameat(m_directoryFd, m_temporaryName.constData(), m_directoryFd, m_name.constData()) != 0)
        return fail();
    // The temporary name is gone after the rename; a later cancel() must find nothing to unlink.
    m_temporaryName.clear();
    return true;
}

void CReplacementFile::cancel()
{
    const int saved = errno;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporaryName.isEmpty()) {
        ::unlinkat(m_directoryFd, m_temporaryName.constData(), 0);
        m_temporaryName.clear();
    }
    errno = saved;
}

bool CReplacementFile::replace(const QString& path, const QByteArray& content)
{
    QFileInfo info(path);
    if (info.isSymLink()) {
        // Only a link that nobody but root or this user can have placed is
        // followed: any other could lead the write anywhere.
        struct stat link {};
        if (::lstat(QFile::encodeName(path).constData(), &link) != 0)
            return false;
        const bool trusted = CGlobal::isTrustedOwner(link.st_uid);
        QString why = trusted ? QString() : QStringLiteral("it belongs to user %1").arg(link.st_uid);
        if (!trusted || !CGlobal::isSafePath(info.absolutePath(), &why)) {
            ORV_LOG_WARN(QStringLiteral("The link %1 is not followed: %2").arg(path, why));
            errno = EPERM;
            return false;
        }
        // From here on the link's target is the file to replace, so the temporary file and the
        // rename happen in the target's directory and the link itself survives.
        info.setFile(info.symLinkTarget());
    }
    const FdHolder directory(
        ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0)
        return false;
    CReplacementFile file(directory.get(), QFile::encodeName(info.fileName()));
    return file.open() && file.write(content.constData(), size_t(content.size())) && file.commit();
}
