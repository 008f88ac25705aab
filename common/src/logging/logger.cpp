#include "orv/logger.h"

#include "logging/loggerprivate.h"

#include <QDateTime>
#include <QFile>
#include <QMutexLocker>
#include <QThread>

CLogger::CLogger() : m_name(QStringLiteral("General")) {}

CLogger::CLogger(const QString& name, int type, bool showLocation, bool optionFlag, int recordFormat)
    : m_name(name), m_type(type), m_recordFormat(recordFormat), m_showLocation(showLocation), m_optionFlag(optionFlag)
{}

CLogger::CLogger(const CLogger& other)
    : m_name(other.m_name), m_type(other.m_type),
      m_recordFormat(other.m_recordFormat), m_columnWidth{other.m_columnWidth[0], other.m_columnWidth[1]},
      m_debugEnabled(other.m_debugEnabled)
{}

CLogger& CLogger::operator=(const CLogger& other)
{
    if (this == &other)
        return *this;
    QMutexLocker lock(&m_mutex);
    m_name = other.m_name;
    m_type = other.m_type;
    m_debugEnabled = other.m_debugEnabled;
    if (d) {
        d->closeAllFiles();
        delete d;
        d = nullptr;
    }
    return *this;
}

CLogger::~CLogger()
{
    QMutexLocker lock(&m_mutex);
    releasePrivate();
}

// The audit log logs while it is torn down; those records find no private
// part and are dropped.
void CLogger::releasePrivate()
{
    CLoggerPrivate* p = d;
    d = nullptr;
    if (p) {
        p->closeAllFiles();
        delete p;
    }
}

bool CLogger::createPrivate()
{
    QMutexLocker lock(&m_mutex);
    if (!d)
        d = new CLoggerPrivate;
    d->setFormat(m_columnWidth[0], m_columnWidth[1], m_recordFormat);
    return true;
}

// Boxed cells need more than the four characters of their frame.
void CLogger::setColumnWidth(int index, int width)
{
    if (index < 0 || index > 1)
        return;
    m_columnWidth[index] = width < 5 ? 5 : width;
}

int CLogger::columnWidth(int index) const
{
    if (index < 0 || index > 1)
        return 0;
    return m_columnWidth[index];
}

QString CLogger::levelName(int level)
{
    switch (level) {
    case 0:
        return QStringLiteral("[INFO]");
    case 1:
        return QStringLiteral("[WARN]");
    case 2:
        return QStringLiteral("[ERROR]");
    case 3:
        return QStringLiteral("[DEBUG]");
    default:
        return QStringLiteral("UNKNOWN");
    }
}

bool CLogger::addLogFile(const QString& path, const QString& title)
{
    QMutexLocker lock(&m_mutex);
    if (path.isEmpty() || !d || d->isRegistered(path))
        return false;
    auto* file = new QFile(path);
    if (!file->open(QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered)) {
        delete file;
        return false;
    }
    if (m_thread)
        file->moveToThread(m_thread);
    d->addLogFile(path, title, file);
    return true;
}

void CLogger::removeLogFile(const QString& path)
{
    QMutexLocker lock(&m_mutex);
    if (d)
        d->removeLogFile(path);
}

void CLogger::log(const QString& logFilePath, int level, const QByteArray& sourceFile, int line, const QString& message,
                  int destination)
{
    if (level == 3 && !m_debugEnabled)
        return;
    if (destination == 0 && (level == 1 || level == 2))
        destination = 7;
    QMutexLocker lock(&m_mutex);
    if (!d)
        return;
    QString location;
    if (m_showLocation) {
        // Up to the first NUL, reduced to the file name.
        const int nul = sourceFile.indexOf('\0');
        const QByteArray text = nul < 0 ? sourceFile : sourceFile.left(nul);
        const int slash = text.lastIndexOf('/');
        location = QString::fromUtf8(slash < 0 ? text : text.mid(slash + 1)) + QLatin1Char(':') + QString::number(line);
    }
    // A UTC instant is cheap to take; the private part turns it into local
    // time once per second for the stamp.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch(), Qt::UTC);
    d->write(logFilePath, levelName(level), now, location, QString(), message, destination);
}

void CLogger::auditEvent(const QString& message, int result, const QString& detail, bool installResult,
                         int destinations)
{
    QMutexLocker lock(&m_mutex);
    if (!d)
        return;
    d->auditEvent(message, result, detail, installResult, destinations);
}

void CLogger::flushAudit()
{
    QMutexLocker lock(&m_mutex);
    if (!d)
        return;
    d->ensureAuditLog();
    d->flushAuditBuffers();
}
