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
    // An integer member within low..high. A real that is not finite is out
    // of range; a 64-bit value is never cut down before the comparison.
    static bool checkRange(const CHIntent& record, const QString& member, qlonglong low, qlonglong high,
                           const Texts& texts, LogLevel level);
    // A member of any kind that reads as a bool.
    static bool checkBool(const CHIntent& record, const QString& member, const QString& missing, LogLevel level);

    static void report(LogLevel level, const QString& message);
};
