/*
 * Filters log records, settles their destination and source name, and passes them to a
 * CLoggerPrivate, which holds the files and audit buffers. The private part takes no lock itself,
 * so calls into it are made under the recursive mutex here. Setup has an order: widths and record
 * format, then createPrivate, which hands them over, then addLogFile. Without a private part,
 * records are dropped and files are refused.
 */
#include "orv/logger.h"

#include "logging/loggerprivate.h"
#include "orv/clock.h"

#include <QFile>
#include <QThread>

#include <cstring>

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

}  // namespace

CLogger::CLogger() : m_name(QStringLiteral("General")) {}

CLogger::CLogger(const QString& name, LoggerType type, LogLocation location, RecordFormat format)
    : m_name(name), m_type(type), m_recordFormat(format), m_location(location)
{}

// No private part is copied: the open files stay with the source, and the copy drops records until
// its own createPrivate has run.
CLogger::CLogger(const CLogger& other)
{
    Lock lock(other.m_mutex);
    m_name = other.m_name;
    m_type = other.m_type;
    m_recordFormat = other.m_recordFormat;
    m_columnWidth[0] = other.m_columnWidth[0];
    m_columnWidth[1] = other.m_columnWidth[1];
    m_debugEnabled = other.m_debugEnabled.load();
}

CLogger& CLogger::operator=(const CLogger& other)
{
    if (this == &other)
        return *this;
    // Name and type are read under the other logger's lock and stored under this one's after that
    // lock is released. The two locks are not held together, so two threads assigning a pair of
    // loggers to each other cannot deadlock.
    QString name;
    LoggerType type;
    {
        Lock theirs(other.m_mutex);
        name = other.m_name;
        type = other.m_type;
    }
    Lock lock(m_mutex);
    m_name = name;
    m_type = type;
    m_debugEnabled = other.m_debugEnabled.load();
    if (m_private) {
        m_private->closeAllFiles();
        delete m_private;
        m_private = nullptr;
    }
    return *this;
}

CLogger::~CLogger()
{
    Lock lock(m_mutex);
    releasePrivate();
}

// The audit log logs while it is torn down; those records find no private
// part and are dropped.
void CLogger::releasePrivate()
{
    CLoggerPrivate* p = m_private;
    // Cleared before the delete because the mutex is recursive: a record logged by the same thread
    // during the teardown gets past the lock.
    m_private = nullptr;
    if (p) {
        p->closeAllFiles();
        delete p;
    }
}

// May be called again: the private part and its files are kept and only the format is handed over
// anew, which is how a later setRecordFormat or setColumnWidth takes effect.
bool CLogger::createPrivate()
{
    Lock lock(m_mutex);
    if (!m_private)
        m_private = new CLoggerPrivate;
    m_private->setFormat(m_columnWidth[0], m_columnWidth[1], m_recordFormat);
    return true;
}

void CLogger::setRecordFormat(RecordFormat format)
{
    Lock lock(m_mutex);
    m_recordFormat = format;
}

RecordFormat CLogger::recordFormat() const
{
    Lock lock(m_mutex);
    return m_recordFormat;
}

// Boxed cells need more than the four characters of their frame.
void CLogger::setColumnWidth(int index, int width)
{
    if (index < 0 || index > 1)
        return;
    Lock lock(m_mutex);
    // A width of 3 is stored as 5, which leaves one character of text inside the frame.
    m_columnWidth[index] = width < 5 ? 5 : width;
}

int CLogger::columnWidth(int index) const
{
    if (index < 0 || index > 1)
        return 0;
    Lock lock(m_mutex);
    return m_columnWidth[index];
}

QString CLogger::levelName(LogLevel level)
{
    const CLoggerPrivate::Bytes name = CLoggerPrivate::levelBytes(level);
    return QString::fromLatin1(name.data, name.size);
}

bool CLogger::addLogFile(const QString& path, const QString& title)
{
    return addLogFile(path, title, 0, NextLogFile());
}

bool CLogger::addLogFile(const QString& path, const QString& title, qint64 limit, NextLogFile next)
{
    Lock lock(m_mutex);
    if (path.isEmpty() || !m_private || m_private->isRegistered(path))
        return false;
    QFile* file = CLoggerPrivate::openLogFile(path);
    if (!file)
        return false;
    // A QObject can only be moved away by the thread it belongs to, and the new file still belongs
    // to the calling one.
    if (m_thread)
        file->moveToThread(m_thread);
    m_private->addLogFile(path, title, file, limit, std::move(next));
    return true;
}

void CLogger::removeLogFile(const QString& path)
{
    Lock lock(m_mutex);
    if (m_private)
        m_private->removeLogFile(path);
}

void CLogger::log(const QString& logFilePath, LogLevel level, const QByteArray& sourceFile, int line,
                  const QString& message, LogDestination destination)
{
    log(logFilePath, level, sourceFile.constData(), sourceFile.size(), line, message, destination);
}

void CLogger::log(const QString& logFilePath, LogLevel level, const char* sourceFile, int sourceSize, int line,
                  const QString& message, LogDestination destination)
{
    // Tested before the lock is taken, so a debug record that is switched off does not wait for
    // other threads.
    if (level == LogLevel::Debug && !m_debugEnabled)
        return;
    if (destination == LogDestination::None && (level == LogLevel::Warn || level == LogLevel::Error))
        destination = LogDestination::Service;
    Lock lock(m_mutex);
    if (!m_private)
        return;
    CLoggerPrivate::SourceLocation source;
    if (m_location == LogLocation::Shown) {
        // Up to the first NUL, reduced to the file name; the bytes are not copied.
        const auto* nul = static_cast<const char*>(std::memchr(sourceFile, '\0', size_t(sourceSize)));
        const int size = nul ? int(nul - sourceFile) : sourceSize;
        int slash = size - 1;
        while (slash >= 0 && sourceFile[slash] != '/')
            --slash;
        // For "src/net/peer.cpp" the size is 16 and slash stops at 7, giving "peer.cpp" with 8
        // bytes. Without a slash the loop ends at -1 and the whole name is used.
        source.fileName = sourceFile + slash + 1;
        source.fileSize = size - slash - 1;
        source.line = line;
        source.shown = true;
    }
    // The wall clock's instant is cheap to take; the private part turns it
    // into local time once per second for the stamp.
    m_private->write(logFilePath, CLoggerPrivate::levelBytes(level), CClock::current()->wallMs(), source, QString(),
                     message, destination);
}

void CLogger::auditEvent(const QString& message, int result, const QString& detail, bool installResult,
                         int destinations)
{
    Lock lock(m_mutex);
    if (!m_private)
        return;
    m_private->auditEvent(message, result, detail, installResult, destinations);
}

void CLogger::prepareAudit()
{
    Lock lock(m_mutex);
    if (!m_private)
        return;
    if (CAuditSink* sink = m_private->ensureAuditLog())
        sink->prepare();
}

bool CLogger::flushAudit()
{
    Lock lock(m_mutex);
    if (!m_private)
        return true;
    // flushAuditBuffers does not create the sink, and without one it returns false as soon as a
    // buffer holds text.
    m_private->ensureAuditLog();
    return m_private->flushAuditBuffers();
}
