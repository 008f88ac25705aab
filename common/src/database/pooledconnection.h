// A connection taken from a pool for one operation and given back when the
// guard goes. A discarding guard does not give it back: the connection closes
// with its last reference.
#pragma once

#include <QSharedPointer>

class CDBConnection;
class CDBConnectionPool;

class CPooledConnection
{
public:
    enum Return { GiveBack, Discard };

    explicit CPooledConnection(Return mode = GiveBack);
    CPooledConnection(CDBConnectionPool* pool, Return mode);
    ~CPooledConnection();

    CPooledConnection(const CPooledConnection&) = delete;
    CPooledConnection& operator=(const CPooledConnection&) = delete;

    const QSharedPointer<CDBConnection>& get() const { return m_conn; }
    CDBConnection* operator->() const { return m_conn.data(); }
    operator const QSharedPointer<CDBConnection>&() const { return m_conn; }

    // Changes what happens at the end, for operations that know only late
    // whether the connection is fit for reuse.
    void setReturn(Return mode) { m_mode = mode; }

private:
    CDBConnectionPool* m_pool;
    QSharedPointer<CDBConnection> m_conn;
    Return m_mode;
};
