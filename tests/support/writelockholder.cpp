/*
 * Drives the sqlite3 tool over its standard input: hold opens the transaction, and commit, called
 * directly, from the busy pause or by the destructor, ends it.
 */
#include "writelockholder.h"

#include "database/dbstatement.h"

namespace orvtest {

WriteLockHolder::~WriteLockHolder()
{
    // The hook captures this object, so it must be gone before the object is.
    if (m_hooked)
        CDBStatement::setBusyPause(CDBStatement::BusyPause());
    if (m_tool.state() != QProcess::NotRunning) {
        commit();
        m_tool.kill();
        m_tool.waitForFinished(5000);
    }
}

bool WriteLockHolder::hold(const QString& file, const QString& sql, const QString& begin)
{
    m_tool.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), file});
    if (!m_tool.waitForStarted(30000))
        return false;
    m_tool.write((begin + QLatin1Char('\n') + sql + QStringLiteral("\nSELECT 'locked';\n")).toUtf8());
    QByteArray out;
    // Output may arrive in pieces, so it is gathered until the whole marker is there.
    while (!out.contains("locked\n")) {
        if (!m_tool.waitForReadyRead(30000))
            return false;
        out += m_tool.readAllStandardOutput();
    }
    return true;
}

bool WriteLockHolder::commit()
{
    if (m_committed)
        return true;
    // Set first, so that later pauses are only noted and COMMIT is sent once.
    m_committed = true;
    m_tool.write("COMMIT;\n");
    m_tool.closeWriteChannel();
    return m_tool.waitForFinished(30000) && m_tool.exitStatus() == QProcess::NormalExit && m_tool.exitCode() == 0;
}

void WriteLockHolder::commitOnFirstBusyPause()
{
    m_hooked = true;
    CDBStatement::setBusyPause([this](int ms) {
        m_pauses.append(ms);
        commit();
    });
}

}  // namespace orvtest
