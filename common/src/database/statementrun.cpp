/*
 * Keeps the runs of a thread as a stack, with t_current at the top and m_previous leading down. A
 * new run searches that stack for a holder on its own connection and uses its entries, or else
 * becomes a holder itself. Runs must end in the reverse order of their opening, because each
 * destructor puts its m_previous back on top.
 */
#include "database/statementrun.h"

#include "database/dbconnection.h"
#include "database/dbstatement.h"

namespace {

thread_local CStatementRun* t_current = nullptr;
thread_local int t_lastRunId = 0;

}  // namespace

CStatementRun::CStatementRun(CDBConnection* conn) : m_conn(conn), m_outer(this), m_previous(t_current)
{
    for (CStatementRun* run = t_current; run; run = run->m_previous) {
        if (run->m_outer == run && run->m_conn == conn) {
            m_outer = run;
            break;
        }
    }
    if (m_outer == this)
        m_id = ++t_lastRunId;
    t_current = this;
}

CStatementRun::~CStatementRun()
{
    t_current = m_previous;
    if (m_outer != this || !m_conn)
        return;
    for (Entry& entry : m_entries)
        if (entry.stmt)
            m_conn->releaseStatement(&entry.stmt);
}

CStatementRun::Use::~Use()
{
    reset();
}

void CStatementRun::Use::reset()
{
    if (m_stmt)
        m_stmt->rewind();
    m_stmt = nullptr;
}

CStatementRun::Use CStatementRun::statement(int kind, const QString& table, const QString& sql)
{
    if (!m_conn)
        return Use(nullptr);
    Entry& entry = m_outer->m_entries[qMakePair(kind, table)];
    // A statement that could not be prepared is tried again, as a new one.
    if (entry.stmt && (entry.sql != sql || !entry.stmt->isPrepared())) {
        // The old statement goes back here, so no earlier Use of this kind and table may still be
        // alive.
        m_conn->releaseStatement(&entry.stmt);
        entry.stmt = nullptr;
    }
    if (!entry.stmt) {
        entry.stmt = m_conn->prepare(sql);
        entry.sql = sql;
    }
    return Use(entry.stmt);
}

int CStatementRun::id() const
{
    return m_outer->m_id;
}
