#include "deploy/walklock.h"

#include "orv/processstate.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

QString CWalkLock::path()
{
    return orvState().g_logDir.absoluteFilePath(QStringLiteral("vmoqueuewalk.lock"));
}

CWalkLock::CWalkLock() : m_fd(-1)
{
    const QString file = path();
    // Never through a link planted in the folder; not left to a child.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_what = QStringLiteral("the lock file %1 cannot be opened (%2)")
                     .arg(file, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    int r = 0;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int error = errno;
        ::close(fd);
        m_what = error == EWOULDBLOCK ? QStringLiteral("another walk of the task queue holds %1").arg(file)
                                      : QStringLiteral("the lock file %1 cannot be locked (%2)")
                                            .arg(file, QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    m_fd = fd;
}

CWalkLock::~CWalkLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
