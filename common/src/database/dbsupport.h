// Helpers shared by the record model's database operations.
#pragma once

#include "orv/chintent.h"
#include <array>
#include <vector>

#include <QSharedPointer>
#include <QString>
#include <QVariant>
#include <QVector>

class CDBConnection;
class CDBStatement;

namespace orvdb {

extern const QString kListSeparator;  // "|$|" between list elements and comparison parts
extern const QString kColumnSeparator;  // "_h_" between a member's name and its kind in a column name
extern const QString kIdColumn;  // "h_id_h_LONGLONG", the column of a row's id
extern const QString kHId;  // "h_id", the member that holds a stored record's id

// One row of a parent class's link table.
struct ChildLink {
    int childId = 0;
    QString childType;
    QString childName;
};

// Child class, "_h_" and member name, trimmed: how a link is matched to a member.
QString linkKey(const QString& childType, const QString& memberName);

// The link rows of one parent (of one member, when memberName is not empty) in
// the order they were written. A failed query prints with prefix and yields none.
QVector<ChildLink> readChildLinks(const QSharedPointer<CDBConnection>& conn, const QString& memberName,
                                  const QString& parentClass, int parentId, const QString& prefix, bool* ok = nullptr);

// Binds qlonglong/int values as integers and everything else as text, to ?1, ?2, ...
bool bindAll(CDBStatement* stmt, const QVariantList& binds);

// Runs one statement to its first step. A failed bind or step prints with
// prefix and, with rollbackOnFailure, rolls back; a statement that cannot be
// prepared only yields false.
bool executeOrRollback(const QSharedPointer<CDBConnection>& conn, const QString& sql, const QVariantList& binds,
                       bool rollbackOnFailure, const QString& prefix = QString());

// A string as an SQL literal: in single quotes, every quote inside doubled.
QString sqlLiteral(const QString& value);

// The time stamp of stored records, in local time: "MMM-dd-yyyy hh:mm:ss:zzz ap".
QString timeStamp();
QString timeStampOf(qint64 msecsSinceEpoch);

// The reserved members of the records a write changes, noted before each
// change, so that a rolled-back write leaves the records as they were. The
// newest journal of the thread takes the notes.
class CReservedJournal
{
public:
    CReservedJournal();
    ~CReservedJournal();
    CReservedJournal(const CReservedJournal&) = delete;
    CReservedJournal& operator=(const CReservedJournal&) = delete;

    static void note(CHIntent* record);
    void restore() const;

private:
    struct Entry {
        CHIntent* record;
        std::array<QVariant, 5> values;
        std::array<bool, 5> present;
    };
    std::vector<Entry> m_entries;
    CReservedJournal* m_previous;
};

}  // namespace orvdb
