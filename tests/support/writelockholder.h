// Another process holding the write lock of a database file: the sqlite3 tool
// inside an open transaction, released on request or at the first time the
// database layer meets the lock.
#pragma once

#include <QProcess>
#include <QString>
#include <QVector>

namespace orvtest {

class WriteLockHolder
{
public:
    WriteLockHolder() = default;
    ~WriteLockHolder();
    WriteLockHolder(const WriteLockHolder&) = delete;
    WriteLockHolder& operator=(const WriteLockHolder&) = delete;

    // Opens the transaction with begin ("BEGIN IMMEDIATE;" or "BEGIN
    // EXCLUSIVE;"), runs sql inside it and returns once the lock is held.
    bool hold(const QString& file, const QString& sql = QString(),
              const QString& begin = QStringLiteral("BEGIN IMMEDIATE;"));
    // Commits and waits for the tool to end; true when it ended cleanly.
    bool commit();
    // Until the holder goes, the database layer's first busy pause commits
    // the transaction instead of sleeping; every pause asked for is noted.
    void commitOnFirstBusyPause();
    const QVector<int>& pauses() const { return m_pauses; }

private:
    QProcess m_tool;
    QVector<int> m_pauses;
    bool m_hooked = false;
    bool m_committed = false;
};

}  // namespace orvtest
