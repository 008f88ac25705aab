// Connections to one database file, handed out one holder at a time and
// reused first in, first out.
#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>

#include <mutex>

class CDBConnection;

class CDBConnectionPool
{
public:
    CDBConnectionPool();
    virtual ~CDBConnectionPool();

    CDBConnectionPool(const CDBConnectionPool&) = delete;
    CDBConnectionPool& operator=(const CDBConnectionPool&) = delete;

    // The pool of the program's own database.
    static CDBConnectionPool* instance();

    // Points the pool at the file and turns its write-ahead log on. Again
    // with the file of a configured pool it changes nothing.
    void init(const QString& path);
    QSharedPointer<CDBConnection> acquire();
    void release(QSharedPointer<CDBConnection> conn, bool discard);
    void reset();

    QString path() const;
    bool isConfigured() const;
    // True when the file reads as a database; otherwise `why` holds SQLite's
    // message ("file is not a database").
    bool readsAsDatabase(QString& why);
    int freeCount();

private:
    bool configure();

    QList<QSharedPointer<CDBConnection>> m_free;
    QString m_path;
    bool m_configured = false;
    // Recursive: init configures through acquire.
    mutable std::recursive_mutex m_lock;
};
