// How the engine's results are written into a page record. The members are
// the adapter's own to write: one that a page read from the controller holds
// in another kind is replaced, since the record model would refuse the value
// and the page would go on showing the stale one.
#pragma once

#include "orv/chintent.h"

#include <QString>
#include <QStringList>

namespace EngineResultFields {

void setText(CHIntent& record, const QString& name, const QString& value);
void setFlag(CHIntent& record, const QString& name, bool value);
void setInteger(CHIntent& record, const QString& name, qlonglong value);
// The record keeps copies of the entries.
bool setRecords(CHIntent& record, const QString& name, const HIntentList& entries);
// The record takes the entries themselves, for entries made for it alone: a
// page of thousands of entries is not copied once more.
bool adoptRecords(CHIntent& record, const QString& name, const HIntentList& entries);
void setTexts(CHIntent& record, const QString& name, const QStringList& values);

// Copies of the entries of a record list member; empty when it is missing or
// of another kind.
HIntentList copiedRecords(const CHIntent& record, const QString& name);

}  // namespace EngineResultFields
