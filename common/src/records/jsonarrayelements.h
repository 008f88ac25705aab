// The elements of a JSON array by the member kind they make, and the rule
// that picks the member's kind from them. Both JSON readers of the record
// model fill it: the one over jsoncpp's values and the one over plain text.
#pragma once

#include "orv/chintent.h"

#include <QString>
#include <QStringList>

namespace orvrecords {

// Records, strings (booleans and nulls as their text) or numbers.
struct JsonArrayElements {
    HIntentList records;
    QStringList strings;
    IntList integers;
    DoubleList doubles;
    bool numbers = false;
    bool reals = false;
    bool others = false;  // records or strings: numbers among them have no member kind
};

// The member key of record from elements, which hold no numbers among
// others: numbers as integers or (when one is not) as reals, records when
// they outnumber the strings, else strings.
void setJsonArrayMember(CHIntent& record, const QString& key, const JsonArrayElements& elements);

}  // namespace orvrecords
