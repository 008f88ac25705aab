// One prepared SQLite statement. Made and destroyed only by its CDBConnection;
// it is stepped once, then read row by row with nextRow().
#pragma once

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

#include <functional>

struct sqlite3_stmt;
class CDBConnection;

class CDBStatement
{
public:
    CDBStatement();
    CDBStatement(const QString& sql, CDBConnection* owner);
    ~CDBStatement();

    CDBStatement(const CDBStatement&) = delete;
    CDBStatement& operator=(const CDBStatement&) = delete;

    bool prepare();
    bool step();
    bool nextRow();

    int columnCount() const;
    QString columnName(int i) const;
    int columnType(int i) const;
    int columnInt(int i, bool* ok) const;
    qint64 columnInt64(int i, bool* ok) const;
    double columnDouble(int i, bool* ok) const;
    QString columnText(int i, bool* ok) const;
    QByteArray columnBlob(int i, bool* ok) const;

    int parameterIndex(const QString& name) const;
    bool bindInt(int index, int value);
    bool bindInt64(int index, qint64 value);
    bool bindDouble(int index, double value);
    bool bindText(int index, const char* bytes, int length);
    bool bindText(int index, const QString& text);
    bool bindBlob(int index, const void* bytes, int length);

    int lastResult() const;
    QString errorMessage() const;
    // "<prefix> Error <last result> :: <message>" to the log and standard error.
    void printError(const QString& prefix) const;

    int id() const { return m_id; }
    bool isPrepared() const { return m_handle != nullptr; }

    // Every pause between two tries of a busy or locked database goes through
    // here; an empty function restores the real sleep.
    using BusyPause = std::function<void(int milliseconds)>;
    static void setBusyPause(BusyPause pause);
    const QByteArray& sql() const { return m_sql; }

private:
    friend class CDBConnection;
    friend class CStatementRun;

    // "<what> <last result> :: <message>" to the log and standard error.
    void reportFailure(const QString& what) const;
    bool rowIsCurrent(int i) const;
    // Makes a released statement ready to run again with fresh bindings.
    void rewind();

    QByteArray m_sql;
    QString m_sqlText;  // the key of the connection's kept statements
    sqlite3_stmt* m_handle = nullptr;
    CDBConnection* m_owner = nullptr;
    int m_id = 0;
    int m_lastResult = 0;
    int m_columnCount = 0;
    const char* m_tail = nullptr;
    // Column names as last decoded, kept while SQLite reports the same text.
    mutable QVector<QPair<QByteArray, QString>> m_columnNames;
};
