// A statement prepared on a connection and released when the handle goes,
// or earlier with reset(). Empty when the connection gave no statement.
#pragma once

#include <QSharedPointer>
#include <QString>

class CDBConnection;
class CDBStatement;

class CStatementHandle
{
public:
    CStatementHandle(CDBConnection* conn, const QString& sql);
    CStatementHandle(const QSharedPointer<CDBConnection>& conn, const QString& sql) : CStatementHandle(conn.data(), sql)
    {}
    ~CStatementHandle();

    CStatementHandle(const CStatementHandle&) = delete;
    CStatementHandle& operator=(const CStatementHandle&) = delete;

    explicit operator bool() const { return m_stmt != nullptr; }
    CDBStatement* operator->() const { return m_stmt; }
    CDBStatement& operator*() const { return *m_stmt; }
    CDBStatement* get() const { return m_stmt; }

    // Releases the statement now.
    void reset();

private:
    CDBConnection* m_conn;
    CDBStatement* m_stmt;
};
