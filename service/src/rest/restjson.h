// Controller replies and the agent's data files as records.
#pragma once

#include "orv/chintent.h"

#include <QByteArray>

// The record of a text that holds exactly one JSON object, with nothing
// after it but white space ("{}" gives a record without members); null for
// anything else (no JSON, cut off, an array, trailing bytes, nesting beyond
// the reader's limit). The record model's own reader would take a first
// object and ignore what follows it.
HSharedPtr recordFromJsonObject(const QByteArray& text);
