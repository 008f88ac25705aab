// One SQLite database handle and the statements prepared on it.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <mutex>

struct sqlite3;
class CDBStatement;

class CDBConnection
{
public:
    CDBConnection();
    explicit CDBConnection(const QString& path);
    virtual ~CDBConnection();

    CDBConnection(const CDBConnection&) = delete;
    CDBConnection& operator=(const CDBConnection&) = delete;

    void setPath(const QString& path);
    QString path() const;

    bool open();
    // Opens a file that is not ours for reading only: nothing is created,
    // changed or locked beside it (no journal, -wal or -shm), and a missing
    // file stays missing. False when it cannot be opened.
    bool openReadOnly();
    bool isOpen() const;
    sqlite3* handle() const;

    CDBStatement* prepare(const QString& sql);
    bool releaseStatement(CDBStatement** stmt);
    void finalizeAll();
    void shrinkMemory();
    bool close();
    int backupTo(const QString& file);

    // Rows changed by the most recent INSERT, UPDATE or DELETE on this handle.
    int changes() const;
    qint64 lastInsertRowId() const;
    // Whether a transaction is open on this handle.
    bool inTransaction() const;
    // SQLite's message for the most recent call on this handle.
    QString errorMessage() const;

    void printSqliteStatistics();
    void printDatabaseStatistics();

private:
    void destroyStatements();

    QString m_path;
    sqlite3* m_handle = nullptr;
    QHash<int, CDBStatement*> m_statements;
    int m_lastStatementId = 0;
    int m_openResult = -1;
    std::mutex m_lock;
    // Released statements kept prepared, by SQL text, so that an operation that
    // runs the same statement many times (a tree of records) prepares it once.
    // They go with everything else when the connection returns to the pool.
    QMultiHash<QString, CDBStatement*> m_spare;
};
