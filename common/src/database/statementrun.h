// Statements kept for the run of one operation that runs the same few texts
// row after row on one connection (the save or load of a tree of records):
// each is prepared once and rewound after every use, in place of being taken
// from the connection and given back for each row. The outermost run of the
// thread on a connection holds them and releases them when it ends; a run
// opened inside it on the same connection shares them.
#pragma once

#include <QHash>
#include <QPair>
#include <QString>

class CDBConnection;
class CDBStatement;

class CStatementRun
{
public:
    explicit CStatementRun(CDBConnection* conn);
    ~CStatementRun();

    CStatementRun(const CStatementRun&) = delete;
    CStatementRun& operator=(const CStatementRun&) = delete;

    // One use of a kept statement: rewound, its bindings cleared, when the
    // use ends, as a released statement is.
    class Use
    {
    public:
        explicit Use(CDBStatement* stmt) : m_stmt(stmt) {}
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        Use(Use&& other) noexcept : m_stmt(other.m_stmt) { other.m_stmt = nullptr; }
        Use& operator=(Use&&) = delete;

        explicit operator bool() const { return m_stmt != nullptr; }
        CDBStatement* operator->() const { return m_stmt; }
        CDBStatement* get() const { return m_stmt; }
        // Ends the use now.
        void reset();

    private:
        CDBStatement* m_stmt;
    };

    // The statement of sql, kept under kind and table, the caller's short
    // name of the text (found without hashing the whole text); a name whose
    // text changed gets the new text's statement. Empty when the connection
    // gave none.
    Use statement(int kind, const QString& table, const QString& sql);

    // Tells the outermost runs apart: what is worked out once per statement
    // holds while the statement and this number are the same.
    int id() const;

private:
    struct Entry {
        QString sql;
        CDBStatement* stmt = nullptr;
    };

    CDBConnection* m_conn;
    CStatementRun* m_outer;  // the run that holds the statements: this or an enclosing one
    CStatementRun* m_previous;
    QHash<QPair<int, QString>, Entry> m_entries;
    int m_id = 0;
};
