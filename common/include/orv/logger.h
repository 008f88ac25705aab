// CLogger: turns one call (level, source location, message) into a text
// record and appends it to one of its registered log files. The global
// logger of the process is g_logger (global.h).
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

class QThread;
class CLoggerPrivate;

class CLogger
{
public:
    CLogger();
    CLogger(const QString& name, int type, bool showLocation, bool optionFlag, int recordFormat);
    CLogger(const CLogger& other);
    CLogger& operator=(const CLogger& other);
    ~CLogger();

    bool createPrivate();

    void setDebugEnabled(bool enabled) { m_debugEnabled = enabled; }
    bool isDebugEnabled() const { return m_debugEnabled; }
    void setRecordFormat(int format) { m_recordFormat = format; }
    int recordFormat() const { return m_recordFormat; }
    void setColumnWidth(int index, int width);
    int columnWidth(int index) const;
    QString name() const { return m_name; }
    int type() const { return m_type; }

    static QString levelName(int level);

    bool addLogFile(const QString& path, const QString& title);
    void removeLogFile(const QString& path);
    void log(const QString& logFilePath, int level, const QByteArray& sourceFile, int line, const QString& message,
             int destination);

    // Audit trail: syslog and the controller's blackbox log.
    void auditEvent(const QString& message, int result, const QString& detail, bool installResult, int destinations);
    void flushAudit();

private:
    void releasePrivate();

    CLoggerPrivate* d = nullptr;
    QThread* m_thread = nullptr;
    QString m_name;
    int m_type = 0;
    int m_recordFormat = 3;
    int m_columnWidth[2] = {33, 90};
    bool m_debugEnabled = false;
    bool m_showLocation = true;
    bool m_optionFlag = false;
    QRecursiveMutex m_mutex;
};
