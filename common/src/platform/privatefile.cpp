/*
 * Replaces a file that only its owner may read, in a directory kept just as private, in two steps:
 * stage() writes and syncs the content beside the target, and commit() renames it into place.
 * Between the two the object holds the directory's descriptor and the CReplacementFile that works
 * through it; a failure, cancel() or the destructor gives both up and leaves the target as it was.
 * Separately, removeStaleParts() deletes temporary files that an interrupted run left behind.
 */
#include "orv/privatefile.h"

#include "platform/replacementfile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirectoryMode = 0700;
const QByteArray kPartSuffix = QByteArrayLiteral(".part");

// The random middle of a temporary file's name: a number in base 36.
bool isBase36(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

// O_NOFOLLOW refuses a link only as the last part of the path; links further up are still
// followed.
int openDirectory(const QByteArray& directory)
{
    return ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

CPrivateFile::CPrivateFile(const QString& path) : m_path(path) {}

CPrivateFile::~CPrivateFile()
{
    cancel();
}

bool CPrivateFile::fail(int error)
{
    if (m_error == 0)
        m_error = error ? error : EIO;
    cancel();
    return false;
}

bool CPrivateFile::stage(const QByteArray& content)
{
    if (m_file || m_directoryFd >= 0)
        return false;
    const QFileInfo info(m_path);
    const QByteArray directory = QFile::encodeName(info.absolutePath());
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty())
        return fail(EINVAL);
    m_directoryFd = openDirectory(directory);
    // mkdir makes one level only, so a missing parent directory ends in a failure here.
    if (m_directoryFd < 0 && errno == ENOENT && ::mkdir(directory.constData(), kDirectoryMode) == 0)
        m_directoryFd = openDirectory(directory);
    if (m_directoryFd < 0)
        return fail(errno);
    struct stat status {};
    if (::fstat(m_directoryFd, &status) != 0)
        return fail(errno);
    // Changed through the descriptor, so it is the directory opened above that gets the mode,
    // whatever the path names by now.
    if ((status.st_mode & 07777) != kDirectoryMode && ::fchmod(m_directoryFd, kDirectoryMode) != 0)
        return fail(errno);
    m_file = std::make_unique<CReplacementFile>(m_directoryFd, name);
    m_file->setPermissions(kFileMode);
    // Synced now, so that a disk that reports itself full only at the sync
    // fails here, before the caller's next step.
    if (!m_file->open() || !m_file->write(content.constData(), size_t(content.size())) || !m_file->sync())
        return fail(m_file->error());
    return true;
}

bool CPrivateFile::commit()
{
    if (!m_file)
        return false;
    if (!m_file->commit())
        return fail(m_file->error());
    m_file.reset();
    // The rename itself reaches the disk with the directory.
    const bool synced = ::fsync(m_directoryFd) == 0;
    const int error = errno;
    ::close(m_directoryFd);
    m_directoryFd = -1;
    // The rename has already happened, so commit() still returns true; m_error alone tells that
    // the directory's sync failed.
    if (!synced)
        m_error = error;
    return true;
}

void CPrivateFile::cancel()
{
    const int saved = errno;
    // The file goes first: its unlinkat needs the directory descriptor closed below.
    if (m_file) {
        m_file->cancel();
        m_file.reset();
    }
    if (m_directoryFd >= 0) {
        ::close(m_directoryFd);
        m_directoryFd = -1;
    }
    errno = saved;
}

bool CPrivateFile::write(const QString& path, const QByteArray& content)
{
    CPrivateFile file(path);
    return file.stage(content) && file.commit();
}

int CPrivateFile::removeStaleParts(const QString& path)
{
    const QFileInfo info(path);
    const int directory = openDirectory(QFile::encodeName(info.absolutePath()));
    DIR* dir = directory >= 0 ? ::fdopendir(directory) : nullptr;
    if (!dir) {
        // fdopendir takes the descriptor over only when it succeeds; after that closedir closes
        // it.
        if (directory >= 0)
            ::close(directory);
        return 0;
    }
    // Named as CReplacementFile::open() names its temporary files.
    const QByteArray prefix = '.' + QFile::encodeName(info.fileName()) + '.';
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // For a target named key, .key.1z9.part matches, while .key.1z9.old.part stays because of
        // the dot in its middle.
        if (!name.startsWith(prefix) || !name.endsWith(kPartSuffix) ||
            !isBase36(name.mid(prefix.size(), name.size() - prefix.size() - kPartSuffix.size())))
            continue;
        struct stat status {};
        if (::fstatat(directory, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
            status.st_uid == ::geteuid() && ::unlinkat(directory, name.constData(), 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}
