/*
 * Prepares a statement through a connection and releases it through that same connection, which
 * must therefore outlive the handle.
 */
#include "database/statementhandle.h"

#include "database/dbconnection.h"

CStatementHandle::CStatementHandle(CDBConnection* conn, const QString& sql)
    : m_conn(conn), m_stmt(conn ? conn->prepare(sql) : nullptr)
{}

CStatementHandle::~CStatementHandle()
{
    reset();
}

void CStatementHandle::reset()
{
    if (m_stmt)
        m_conn->releaseStatement(&m_stmt);
    m_stmt = nullptr;
}
