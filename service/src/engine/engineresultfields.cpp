/*
 * Each setter first drops a member of the same name whose type is not the one about to be written,
 * then stores the value through the record's typed call. A member already of that type is left for
 * the call to update. In the other direction, copiedRecords hands out clones instead of the
 * record's own entries.
 */
#include "engine/engineresultfields.h"

#include <QVariant>

namespace EngineResultFields {

namespace {

void clearOtherKind(CHIntent& record, const QString& name, int type)
{
    // The type is asked for only when the member exists; a missing member needs no removal.
    if (record.hasMember(name) && record.memberType(name) != type)
        record.removeMember(name);
}

}  // namespace

void setText(CHIntent& record, const QString& name, const QString& value)
{
    clearOtherKind(record, name, QMetaType::QString);
    record.setStringValue(name, value);
}

void setFlag(CHIntent& record, const QString& name, bool value)
{
    clearOtherKind(record, name, QMetaType::Bool);
    record.setBoolValue(name, value);
}

void setInteger(CHIntent& record, const QString& name, qlonglong value)
{
    clearOtherKind(record, name, QMetaType::LongLong);
    record.setLongLongValue(name, value);
}

bool setRecords(CHIntent& record, const QString& name, const HIntentList& entries)
{
    clearOtherKind(record, name, g_hIntentListMetaTypeId);
    return record.setHIntentListValue(name, entries, false);
}

bool adoptRecords(CHIntent& record, const QString& name, const HIntentList& entries)
{
    clearOtherKind(record, name, g_hIntentListMetaTypeId);
    return record.adoptHIntentList(name, entries);
}

void setTexts(CHIntent& record, const QString& name, const QStringList& values)
{
    clearOtherKind(record, name, QMetaType::QStringList);
    record.setStringListValue(name, values);
}

HIntentList copiedRecords(const CHIntent& record, const QString& name)
{
    bool ok = false;
    // Null entries are left out, so the result can be shorter than the list it was read from.
    HIntentList copies;
    for (const HSharedPtr& entry : record.getHIntentListValue(name, ok))
        if (entry)
            copies.append(HSharedPtr(entry->clone()));
    return copies;
}

}  // namespace EngineResultFields
