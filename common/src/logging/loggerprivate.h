// CLoggerPrivate: the open log files of a CLogger, the record layouts and
// the audit buffers that carry log text to the blackbox log.
#pragma once

#include "orv/logger.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QFile;
class CAuditSink;

class CLoggerPrivate : public QObject
{
public:
    CLoggerPrivate();
    CLoggerPrivate(const CLoggerPrivate& other);
    ~CLoggerPrivate() override;

    void copyFormatFrom(const CLoggerPrivate& other);
    void setFormat(int width0, int width1, RecordFormat recordFormat);

    bool isRegistered(const QString& path) const { return m_files.contains(path); }
    void addLogFile(const QString& path, const QString& title, QFile* file, qint64 limit = 0,
                    CLogger::NextLogFile next = CLogger::NextLogFile());
    // Opens a log file for appending; it never gets more than kLogFileMode.
    static QFile* openLogFile(const QString& path);
    void removeLogFile(const QString& path);
    void closeAllFiles();

    // Where a record was logged: the source file's name and the line, when shown.
    struct SourceLocation {
        const char* fileName = "";  // borrowed for the record
        int fileSize = 0;
        int line = 0;
        bool shown = false;
    };
    // Bytes borrowed for the making of one record.
    struct Bytes {
        const char* data = "";
        int size = 0;
    };
    static Bytes levelBytes(LogLevel level);
    void write(const QString& path, const QString& levelText, const QDateTime& time, const SourceLocation& source,
               const QString& function, const QString& message, LogDestination destination);
    // The same with the level's bytes and the wall clock's milliseconds, as
    // a record arrives from CLogger.
    void write(const QString& path, Bytes level, qint64 wallMs, const SourceLocation& source, const QString& function,
               const QString& message, LogDestination destination);

    static QStringList wrapText(const QString& text, int width, bool boxed);
    static QString timeStamp(const QDateTime& time);
    QString cachedTimeStamp(const QDateTime& time);
    // The stamp of a record at that instant, as UTF-8.
    const QByteArray& cachedTimeStampUtf8(qint64 wallMs);

    void writeLineRecord(QFile* file, const QString& levelText, const QString& stamp, const QString& location,
                         const QString& function, const QString& message, QByteArray& written);
    // The one layout of a line record. The location shows when either of
    // its parts is not empty; the line number follows a colon.
    static void appendLineRecord(QByteArray& out, Bytes level, Bytes stamp, Bytes location, Bytes line,
                                 const QString& function, const QString& message);
    static QString locationText(const SourceLocation& source);
    void writeBlockRecord(QFile* file, const QString& levelText, const QString& stamp, const QString& location,
                          const QString& function, const QString& message, QByteArray& written);
    void writeTableRecord(QFile* file, const QString& levelText, const QString& stamp, const QString& location,
                          const QString& function, const QString& message, QByteArray& written);

    // Audit buffers and their sends.
    CAuditSink* ensureAuditLog();
    void auditEvent(const QString& message, int result, const QString& detail, bool installResult, int destinations);
    void appendAuditBuffer(const QByteArray& text, LogDestination destination);
    void flushAuditBuffer(LogDestination destination);
    bool flushAuditBuffers();
    QByteArray auditBuffer(LogDestination destination) const;

    // While the blackbox cannot take them, a buffer keeps at most this many
    // bytes: the oldest records go first.
    static constexpr int kAuditBufferLimit = 1024 * 1024;

private:
    QByteArray* bufferFor(LogDestination destination);
    bool sendAuditBuffer(QByteArray& buffer, LogDestination destination);
    void buildHeader(int width);
    // One whole record or banner in one write. After a short write (a full
    // disk) the next one starts on a new line, so a line reader sees it whole.
    void append(QFile* file, const QByteArray& bytes);

    CAuditSink* m_auditLog = nullptr;
    struct Rotation {
        QString title;
        qint64 limit = 0;  // 0: the file does not rotate
        CLogger::NextLogFile next;
        QString current;  // the file's name now
    };
    // A registered path: the file its records go to now and, when it has a
    // limit, how it rotates. One lookup per record finds both.
    struct LogFile {
        QFile* file = nullptr;
        Rotation rotation;
    };
    // Makes room when the record of the given size would take the file past
    // its limit; the file the record goes to.
    QFile* fileFor(LogFile& log, qint64 incoming);
    QByteArray banner(const QString& title) const;
    QHash<QString, LogFile> m_files;
    int m_columnWidth[2] = {33, 90};
    RecordFormat m_recordFormat = RecordFormat::Line;
    QString m_header;
    QByteArray m_auditBufferCode1;
    QByteArray m_auditBufferCode7;
    QByteArray m_auditBufferCode8;
    bool m_sending = false;
    // The stamp of the last record: records of the same second differ only
    // in their milliseconds.
    qint64 m_stampSecond = -1;
    QByteArray m_stampUtf8;
    // Files whose last write was cut inside a line.
    QSet<QFile*> m_cutFiles;
};
