// The sqlite3 command-line tool as the independent witness of what a database
// file holds.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace orvtest {

// Output of the tool for one SQL text run on the file (list mode, "|" between
// columns); empty when the tool fails.
inline QString sqliteCli(const QString& file, const QString& sql)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), file, sql});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Runs SQL for its effect; true when the tool succeeded.
inline bool sqliteExec(const QString& file, const QString& sql)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), file, sql});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline QStringList sqliteRows(const QString& file, const QString& sql)
{
    return sqliteCli(file, sql).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace orvtest
