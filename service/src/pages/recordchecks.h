// CRecordChecks: the member checks the page records share. Each reads one
// member through the record model's typed read (a member it cannot deliver
// counts as missing), logs what is wrong at the given level and never
// changes the record.
#pragma once

#include "orv/chintent.h"
#include "orv/log.h"

#include <QString>
#include <QStringList>

class CRecordChecks
{
public:
    struct Texts {
        QString missing;  // logged as it is
        QString invalid;  // %1 is the value
    };

    // A text member checked by the settings key's value check, without
    // printing. With maskCredentials the value is logged with any user and
    // password of a URI masked.
    static bool checkOption(const CHIntent& record, const QString& member, int keyIndex, const Texts& texts,
                            LogLevel level, bool maskCredentials = false);
    // A text member equal to one of allowed.
    static bool checkOneOf(const CHIntent& record, const QString& member, const QStringList& allowed,
                           Qt::CaseSensitivity cs, const Texts& texts, LogLevel level);
    // Whether a member reads as an integer: a 64-bit integer, or a real with
    // no fraction inside the 64-bit range, which the record model reads as
    // that integer (JSON writers may send 30 as 30.0). The typed integer
    // reads of the namespace cache take the same members.
    static bool holdsInteger(const CHIntent& record, const QString& member);
    // An integer member within low..high. A real with a fraction, or one
    // that is not finite, is refused; a 64-bit value is never cut down
    // before the comparison.
    static bool checkRange(const CHIntent& record, const QString& member, qlonglong low, qlonglong high,
                           const Texts& texts, LogLevel level);
    // A member of any kind that reads as a bool.
    static bool checkBool(const CHIntent& record, const QString& member, const QString& missing, LogLevel level);

    static void report(LogLevel level, const QString& message);
};
