/*
 * Translates between the suffix of a column name, its StoredKind and the meta-type id of a
 * member's value, and turns a statement's column into a typed QVariant. One constant table pairs
 * kinds with suffixes, while the type ids come from a switch; kindOfType joins the two by passing
 * the table's kinds through typeOfKind. Lookups that match nothing end in None.
 */
#include "records/storedvalue.h"

#include "database/dbstatement.h"
#include "database/dbsupport.h"
#include "orv/chintent.h"

namespace orvrecords {

namespace {

struct KindRow {
    StoredKind kind;
    const char* suffix;
};

// A new kind needs a row here as well as its case in typeOfKind: without the row, neither
// kindOfSuffix nor kindOfType can return it. None has no row.
const KindRow kKinds[] = {{StoredKind::LongLong, "LONGLONG"}, {StoredKind::Bool, "BOOL"},
                          {StoredKind::Double, "DOUBLE"},     {StoredKind::String, "STRING"},
                          {StoredKind::Record, "HINTENT"},    {StoredKind::StringList, "STRINGLIST"},
                          {StoredKind::IntList, "INTLIST"},   {StoredKind::DoubleList, "DOUBLELIST"},
                          {StoredKind::BoolList, "BOOLLIST"}, {StoredKind::RecordList, "HINTENTLIST"}};

// Splitting an empty text would give one empty part, which the number lists would read as a single
// 0, so an empty column is answered with an empty list first.
QStringList splitStored(const QString& text)
{
    return text.isEmpty() ? QStringList() : text.split(orvdb::kListSeparator);
}

}  // namespace

StoredKind kindOfSuffix(const QString& suffix)
{
    for (const KindRow& row : kKinds)
        if (suffix == QLatin1String(row.suffix))
            return row.kind;
    return StoredKind::None;
}

int typeOfKind(StoredKind kind)
{
    switch (kind) {
    case StoredKind::LongLong:
        return QMetaType::LongLong;
    case StoredKind::Bool:
        return QMetaType::Bool;
    case StoredKind::Double:
        return QMetaType::Double;
    case StoredKind::String:
        return QMetaType::QString;
    case StoredKind::StringList:
        return QMetaType::QStringList;
    case StoredKind::Record:
        return g_hSharedPtrMetaTypeId;
    case StoredKind::RecordList:
        return g_hIntentListMetaTypeId;
    case StoredKind::IntList:
        return g_intListMetaTypeId;
    case StoredKind::DoubleList:
        return g_doubleListMetaTypeId;
    case StoredKind::BoolList:
        return g_boolListMetaTypeId;
    case StoredKind::None:
        break;
    }
    return 0;
}

StoredKind kindOfType(int userType)
{
    // 0 is what typeOfKind gives for None, so it is settled before the search and cannot match a
    // row whose type id is 0.
    if (userType == 0)
        return StoredKind::None;
    for (const KindRow& row : kKinds)
        if (typeOfKind(row.kind) == userType)
            return row.kind;
    return StoredKind::None;
}

QString suffixOfKind(StoredKind kind)
{
    for (const KindRow& row : kKinds)
        if (row.kind == kind)
            return QString::fromLatin1(row.suffix);
    return QString(QLatin1String(""));
}

QVariant defaultOfKind(StoredKind kind)
{
    switch (kind) {
    case StoredKind::LongLong:
        return QVariant(qlonglong(0));
    case StoredKind::Bool:
        return QVariant(false);
    case StoredKind::Double:
        return QVariant(0.0);
    case StoredKind::String:
        return QVariant(QString(QLatin1String("")));
    case StoredKind::Record:
        // A new object on each call, so two members given this default do not share one child.
        return QVariant::fromValue(HSharedPtr(new CHIntent()));
    case StoredKind::StringList:
        return QVariant(QStringList());
    case StoredKind::IntList:
        return QVariant::fromValue(IntList());
    case StoredKind::DoubleList:
        return QVariant::fromValue(DoubleList());
    case StoredKind::BoolList:
        return QVariant::fromValue(BoolList());
    case StoredKind::RecordList:
        return QVariant::fromValue(HIntentList());
    case StoredKind::None:
        break;
    }
    return QVariant();
}

QVariant decodeStored(StoredKind kind, const CDBStatement& stmt, int column)
{
    // Numbers are read straight from the column and None leaves the statement untouched; the other
    // kinds are decoded from the column's text below.
    switch (kind) {
    case StoredKind::LongLong:
        return QVariant(qlonglong(stmt.columnInt64(column, nullptr)));
    case StoredKind::Double:
        return QVariant(stmt.columnDouble(column, nullptr));
    case StoredKind::None:
        return QVariant();
    default:
        break;
    }
    const QString text = stmt.columnText(column, nullptr);
    switch (kind) {
    case StoredKind::Bool:
        // Only the exact text "TRUE" is true; "true" or "1" reads as false.
        return QVariant(text == QLatin1String("TRUE"));
    case StoredKind::StringList:
        return QVariant(splitStored(text));
    case StoredKind::IntList: {
        IntList list;
        // A part that is no number becomes 0 instead of being dropped, so positions hold: parts
        // "5", "x", "7" give 5, 0, 7.
        for (const QString& part : splitStored(text))
            list.append(part.toLongLong());
        return QVariant::fromValue(list);
    }
    case StoredKind::DoubleList: {
        DoubleList list;
        for (const QString& part : splitStored(text))
            list.append(part.toDouble());
        return QVariant::fromValue(list);
    }
    case StoredKind::BoolList: {
        BoolList list;
        // List elements are numeric, unlike a single Bool: "1" is true, but "TRUE" fails toInt,
        // gives 0 and so reads as false.
        for (const QString& part : splitStored(text))
            list.append(part.toInt() != 0);
        return QVariant::fromValue(list);
    }
    default:
        return QVariant(text);
    }
}

}  // namespace orvrecords
