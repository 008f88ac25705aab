/*
 * Takes a connection from the pool at construction and hands it back at destruction, with the
 * discard choice that holds by then.
 */
#include "database/pooledconnection.h"

#include "database/dbconnection.h"
#include "database/dbconnectionpool.h"

CPooledConnection::CPooledConnection(Return mode) : CPooledConnection(CDBConnectionPool::instance(), mode) {}

CPooledConnection::CPooledConnection(CDBConnectionPool* pool, Return mode)
    : m_pool(pool), m_conn(pool->acquire()), m_mode(mode)
{}

CPooledConnection::~CPooledConnection()
{
    m_pool->release(m_conn, m_mode == Discard);
}
