// CLoggerHold: the global logger held for one record. The logger is torn
// down only once no thread holds it, so records of other threads never find
// it half deleted.
#pragma once

#include <QString>

class CLogger;

class CLoggerHold
{
public:
    // Takes g_logger and g_logFilePath as they are now; empty when there is
    // no global logger.
    CLoggerHold();
    ~CLoggerHold();

    CLoggerHold(const CLoggerHold&) = delete;
    CLoggerHold& operator=(const CLoggerHold&) = delete;

    CLogger* logger() const { return m_logger; }
    const QString& logFilePath() const { return m_logFilePath; }

    // Makes a set-up logger the global one.
    static void publish(CLogger* logger, const QString& logFilePath);
    // Ends the global logger: new records are dropped at once; returns it,
    // for deletion, once the last record in it has been written.
    static CLogger* withdraw();
    // Whether there is a global logger now, without taking the lock.
    static bool published();

private:
    CLogger* m_logger = nullptr;
    QString m_logFilePath;
};
