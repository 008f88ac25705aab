// recordText: a text member of a record that may be absent, for the readers
// that treat a missing record and a missing member alike as no text.
#pragma once

#include "orv/chintent.h"

#include <QString>

// The member's text (as CHIntent::getStringValue reads it); empty for a
// null record or a member that reads as no text.
inline QString recordText(const HSharedPtr& record, const QString& member)
{
    bool ok = false;
    return record ? record->getStringValue(member, ok) : QString();
}
