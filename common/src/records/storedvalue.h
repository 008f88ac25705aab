// How member values are stored in table columns: the kind that a column-name
// suffix names, and the typed value that a stored column reads back as. The
// store, the joined queries and the migration all read columns through here.
#pragma once

#include <QString>
#include <QVariant>

class CDBStatement;

namespace orvrecords {

enum class StoredKind {
    None,
    LongLong,
    Bool,
    Double,
    String,
    Record,
    StringList,
    IntList,
    DoubleList,
    BoolList,
    RecordList
};

// The kind a column suffix names, matched exactly ("LONGLONG", "BOOL", ...).
StoredKind kindOfSuffix(const QString& suffix);
// The kind of a member value's type id; None for types that are not stored.
StoredKind kindOfType(int userType);
int typeOfKind(StoredKind kind);
// "" for None.
QString suffixOfKind(StoredKind kind);
// The value a member of the kind holds before anything is read into it.
QVariant defaultOfKind(StoredKind kind);

// Column i of the statement's current row as a value of the kind. A record or
// record list column yields its stored text, the class name of its child.
QVariant decodeStored(StoredKind kind, const CDBStatement& stmt, int column);

}  // namespace orvrecords
