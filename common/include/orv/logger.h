// CLogger: turns one call (level, source location, message) into a text
// record and appends it to one of its registered log files. The global
// logger of the process is orvState().g_logger (processstate.h).
#pragma once

#include "orv/auditsink.h"
#include "orv/log.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

class QThread;
class CLoggerPrivate;

// How one record is laid out in the file.
enum class RecordFormat : int { Table = 1, Block = 2, Line = 3 };
enum class LoggerType : int { General = 0, Global = 1 };
// Whether a record names the source file and line it was logged at.
enum class LogLocation : bool { Hidden = false, Shown = true };

class CLogger
{
public:
    CLogger();
    CLogger(const QString& name, LoggerType type, LogLocation location, RecordFormat format);
    CLogger(const CLogger& other);
    CLogger& operator=(const CLogger& other);
    ~CLogger();

    bool createPrivate();

    void setDebugEnabled(bool enabled) { m_debugEnabled = enabled; }
    bool isDebugEnabled() const { return m_debugEnabled; }
    void setRecordFormat(RecordFormat format);
    RecordFormat recordFormat() const;
    void setColumnWidth(int index, int width);
    int columnWidth(int index) const;
    QString name() const { return m_name; }
    LoggerType type() const { return m_type; }

    static QString levelName(LogLevel level);

    // Log files are created 0640 (or narrower under the umask); an existing
    // one that is wider is narrowed to that.
    static constexpr int kLogFileMode = 0640;
    bool addLogFile(const QString& path, const QString& title);
    // What a file does when a record would take it past its limit: the
    // function makes room (renames or removes older files) and names the
    // file the records go to from then on, under the same registered path;
    // an empty name keeps the file as it is.
    using NextLogFile = std::function<QString(const QString& current)>;
    bool addLogFile(const QString& path, const QString& title, qint64 limit, NextLogFile next);
    void removeLogFile(const QString& path);
    void log(const QString& logFilePath, LogLevel level, const QByteArray& sourceFile, int line, const QString& message,
             LogDestination destination);
    // The same with the source file's bytes borrowed for the call.
    void log(const QString& logFilePath, LogLevel level, const char* sourceFile, int sourceSize, int line,
             const QString& message, LogDestination destination);

    // Audit trail: syslog and the controller's blackbox log (AuditTarget).
    void auditEvent(const QString& message, int result, const QString& detail, bool installResult, int destinations);
    // Sends what the audit buffers hold; false when records are left unsent.
    bool flushAudit();
    // The command will audit: its sink starts setting up now (CAuditSink::prepare).
    void prepareAudit();

private:
    void releasePrivate();

    CLoggerPrivate* m_private = nullptr;
    QThread* m_thread = nullptr;
    QString m_name;
    LoggerType m_type = LoggerType::General;
    RecordFormat m_recordFormat = RecordFormat::Line;
    int m_columnWidth[2] = {33, 90};
    // Read before the lock: debug records that are off cost no lock.
    std::atomic<bool> m_debugEnabled{false};
    LogLocation m_location = LogLocation::Shown;
    // The audit sink logs through the global logger while a record is written.
    mutable std::recursive_mutex m_mutex;
};
