/*
 * The constructor tries once for the lock and keeps either its descriptor or a text saying why it
 * failed, and the destructor gives the lock up by closing the descriptor, so a caller asks held()
 * before it walks the queue.
 */
#include "deploy/walklock.h"

#include "orv/globalconsole.h"
#include "orv/processstate.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

QString CWalkLock::path()
{
    return orvState().g_logDir.absoluteFilePath(QStringLiteral("vmoqueuewalk.lock"));
}

CWalkLock::CWalkLock() : m_fd(-1)
{
    const QString file = path();
    bool opened = false;
    m_fd = CGlobal::openExclusiveLock(file, &opened);
    if (m_fd >= 0)
        return;
    // Saved at once, since the calls below may change errno.
    const int error = errno;
    if (opened && error == EWOULDBLOCK)
        m_what = QStringLiteral("another walk of the task queue holds %1").arg(file);
    else
        m_what = QStringLiteral("the lock file %1 cannot be %2 (%3)")
                     .arg(file, opened ? QStringLiteral("locked") : QStringLiteral("opened"),
                          QString::fromLocal8Bit(std::strerror(error)));
}

CWalkLock::~CWalkLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
