/*
 * Serializes controller REST traffic and sends it through one lazily created CRedfishLib. A call
 * takes the recursive mutex and then a flock on vmorest.lock, creates the wrapper if there is
 * none, runs the exchange and releases both. The lock file has to be opened first: while m_lockfd
 * is -1, lock() refuses and the calls return 1 without reaching the controller. Mutex, descriptor,
 * depth counter and wrapper are shared by all these methods.
 */
#include "orv/clock.h"
#include "orv/log.h"
#include "orv/processstate.h"
#include "rest/koxadapter.h"
#include "rest/maskedcredential.h"
#include "rest/redfishlib.h"
#include "rest/restresult.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr int kAttempts = 3;
constexpr int kRetryPauseMs = 2000;

using RestResult::endsRetries;

}  // namespace

void CKOXAdapter::createLockFile()
{
    // An empty path leaves m_lockfd at -1, which lock() reports as failure. O_CLOEXEC matters
    // because a flock belongs to the open file: a child process inheriting the descriptor could
    // keep the lock held after this process closed it.
    QString path;
    if (orvState().g_logDir.exists())
        path = orvState().g_logDir.absoluteFilePath(QStringLiteral("vmorest.lock"));
    else
        ORV_LOG_ERROR(QStringLiteral("Unable to get temp path"));
    // Never through a symbolic link planted in the directory.
    m_lockfd = path.isEmpty()
                   ? -1
                   : ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (m_lockfd == -1)
        ORV_LOG_ERROR(QStringLiteral("Unable to create %1 file").arg(path));
}

void CKOXAdapter::closeLockFile()
{
    if (m_lockfd != -1) {
        ::close(m_lockfd);
        // Back to -1, so that a second close does nothing and lock() refuses instead of using a
        // descriptor number the system may have reused.
        m_lockfd = -1;
    }
}

// The in-process mutex is taken here and given back by unlock(), so that the
// two threads of the process exclude each other too: a second flock through
// the same descriptor would not. Only the outermost pair takes the file lock.
int CKOXAdapter::lock()
{
    // On success the mutex stays held after the return; on failure it is already given back. So
    // unlock() must follow a result of 0 only, and on the same thread.
    m_mutex.lock();
    if (m_lockfd == -1) {
        m_mutex.unlock();
        return 1;
    }
    // Nested pairs only count: depth 0 to 1 takes the flock, 1 to 2 does not; unlock() from 2 to 1
    // keeps it and from 1 to 0 releases it.
    if (m_lockdepth == 0) {
        int r = 0;
        // A signal (the service's stop) interrupts the wait but never fails the call.
        do {
            r = ::flock(m_lockfd, LOCK_EX);
        } while (r != 0 && errno == EINTR);
        if (r != 0) {
            m_mutex.unlock();
            return 1;
        }
    }
    ++m_lockdepth;
    return 0;
}

int CKOXAdapter::unlock()
{
    // The guard adds a mutex count of its own for the checks below; the explicit unlock further
    // down gives back the one lock() left behind. Both are needed for the count to return to its
    // earlier value.
    const Guard guard(m_mutex);
    if (m_lockfd == -1 || m_lockdepth == 0)
        return 1;
    int result = 0;
    if (--m_lockdepth == 0)
        result = ::flock(m_lockfd, LOCK_UN) == 0 ? 0 : 1;
    m_mutex.unlock();
    return result;
}

void CKOXAdapter::createRedfishLibIfNeeded()
{
    // Callers hold lock() here, so two threads cannot both find the flag unset and create two
    // wrappers.
    if (m_libcreated)
        return;
    QString user;
    QString password;
    getVmoCredentials(user, password);
    QString keyPassword = RestCredentials::unmaskedText(m_privatekeypassword);
    m_redfishlib = new CRedfishLib(user, password, m_isredfish, m_certificatepath, m_privatekeypath, keyPassword);
    // The clear texts are needed only for the constructor call, so these local copies are wiped
    // right after it.
    CGlobal::wipeText(user);
    CGlobal::wipeText(password);
    CGlobal::wipeText(keyPassword);
    m_libcreated = true;
    m_loginstale = false;
}

void CKOXAdapter::deleteRedfishLib()
{
    const Guard guard(m_mutex);
    // The wrapper's logout is an exchange like any other: under the lock
    // when it can be had.
    const bool locked = m_redfishlib && lock() == 0;
    // Done even when the lock was refused. With m_libcreated false, the next REST call builds a
    // new wrapper and asks for the credentials again.
    delete m_redfishlib;
    m_redfishlib = nullptr;
    m_libcreated = false;
    m_loginstale = false;
    if (locked)
        unlock();
}

template <class Content>
int CKOXAdapter::callWithRetries(const QString& operation, const QString& link, QByteArray& output,
                                 const Content& content, NotFoundMeans notFound)
{
    // Makes up to three attempts and returns the result of the last one made. The file lock is
    // held across the pauses too, so other processes using it wait until the whole series is over.
    const Guard guard(m_mutex);
    if (lock() != 0) {
        ORV_LOG_ERROR(QStringLiteral("Unable to lock vmorest.lock"));
        return 1;
    }
    createRedfishLibIfNeeded();
    int result = 1;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        result = m_redfishlib->executeRedfishCall(operation, link, content, output, 0, notFound);
        // With NotFoundMeans::Absence a missing resource is a valid answer and is returned at
        // once, without spending further attempts on it.
        if (endsRetries(result) || (result == RestResult::kNotFound && notFound == NotFoundMeans::Absence))
            break;
        // A walk that the stop ends tries nothing again.
        if (orvState().stopEndsRetries())
            break;
        ORV_LOG_ERROR(QStringLiteral("REST call failed, wait 2 seconds before retrying %1 time\n").arg(attempt));
        CClock::current()->sleepMs(kRetryPauseMs, CClock::Purpose::RestRetry);
    }
    unlock();
    return result;
}

int CKOXAdapter::executeRedfishCall(const QString& operation, const QString& link, QByteArray& output,
                                    const QString& content, NotFoundMeans notFound)
{
    return callWithRetries(operation, link, output, content, notFound);
}

int CKOXAdapter::executeRedfishCall(const QString& operation, const QString& link, QByteArray& output,
                                    const QByteArray& content, NotFoundMeans notFound)
{
    return callWithRetries(operation, link, output, content, notFound);
}

int CKOXAdapter::putCompressedContent(const QString& operation, const QString& link, const char* data, int length)
{
    // A single attempt without the retry loop: the wrapper's result goes back as it is. The
    // operation name serves the log line only.
    const Guard guard(m_mutex);
    ORV_LOG_INFO(QStringLiteral("Performing %1 onto %2").arg(operation, link));
    if (lock() != 0) {
        ORV_LOG_ERROR(QStringLiteral("Unable to lock vmorest.lock"));
        return 1;
    }
    createRedfishLibIfNeeded();
    const int result = m_redfishlib->putCompressedContent(link, data, length, m_isredfish);
    unlock();
    return result;
}
