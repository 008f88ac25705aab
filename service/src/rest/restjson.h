// Controller replies and the agent's data files as records.
#pragma once

#include "orv/chintent.h"

#include <QByteArray>
#include <QString>

#include <json/value.h>

// The record of a text that holds exactly one JSON object, with nothing
// after it but white space ("{}" gives a record without members); null for
// anything else: no JSON, cut off, comments, a NUL byte (NULs at the very
// end are taken for padding), an array, trailing bytes, nesting beyond
// the reader's limit, or an array the record model has no member kind for
// (a nested array, numbers among texts). The record model's own reader would
// take a first object and ignore what follows it, and throws on such arrays.
// The record is made as className (a registered class gives its own type).
HSharedPtr recordFromJsonObject(const QByteArray& text, const QString& className = QStringLiteral("anonymous"));
// The same reading without the record: root holds the one JSON object; false
// for everything recordFromJsonObject refuses.
bool jsonObjectFromText(const QByteArray& text, Json::Value& root,
                        const QString& className = QStringLiteral("anonymous"));
// True when page holds written: every member of an object with a value
// that holds the written one (objects may have more members than were
// written, as after a PATCH), arrays element by element, numbers by value
// whatever their kind, everything else equal.
bool jsonHolds(const Json::Value& page, const Json::Value& written);
