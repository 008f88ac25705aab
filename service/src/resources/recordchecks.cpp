/*
 * Tests one member of a record against an option check, a list, a range or a type, and returns
 * true only if it passes. The ok flag of the typed read tells a missing member from a bad value,
 * and the caller supplies the text for each. The first failure is reported and ends the check.
 */
#include "resources/recordchecks.h"

#include "commands/command.h"
#include "orv/globalstaging.h"

#include <cmath>

bool CRecordChecks::checkOption(const CHIntent& record, const QString& member, int keyIndex, const Texts& texts,
                                LogLevel level, bool maskCredentials)
{
    bool ok = false;
    const QString value = record.getStringValue(member, ok);
    if (!ok) {
        report(level, texts.missing);
        return false;
    }
    // The validator works on a copy, so the value logged below is the one read from the record.
    QString checked = value;
    if (CCommand::validateOptionValue(keyIndex, checked, true))
        return true;
    QString shown = value;
    // Masking changes its argument, hence another copy.
    if (maskCredentials)
        CGlobal::maskUriCredentials(shown);
    report(level, texts.invalid.arg(shown));
    return false;
}

bool CRecordChecks::checkOneOf(const CHIntent& record, const QString& member, const QStringList& allowed,
                               Qt::CaseSensitivity cs, const Texts& texts, LogLevel level)
{
    bool ok = false;
    const QString value = record.getStringValue(member, ok);
    if (!ok) {
        report(level, texts.missing);
        return false;
    }
    if (allowed.contains(value, cs))
        return true;
    report(level, texts.invalid.arg(value));
    return false;
}

bool CRecordChecks::checkRange(const CHIntent& record, const QString& member, qlonglong low, qlonglong high,
                               const Texts& texts, LogLevel level)
{
    bool ok = false;
    // A real is compared as a double before the integer read. With a range of 0 to 10, 10.5 is
    // refused here, before its fraction could be lost. The finite test is needed because every
    // comparison with NaN is false, which would let it through.
    if (record.memberType(member) == QMetaType::Double) {
        const double real = record.getDoubleValue(member, ok);
        if (!std::isfinite(real) || real < double(low) || real > double(high)) {
            report(level, texts.invalid.arg(real));
            return false;
        }
    }
    const qlonglong value = record.getLongLongValue(member, ok);
    if (!ok) {
        report(level, texts.missing);
        return false;
    }
    // Both ends belong to the range.
    if (value >= low && value <= high)
        return true;
    report(level, texts.invalid.arg(value));
    return false;
}

bool CRecordChecks::checkBool(const CHIntent& record, const QString& member, const QString& missing, LogLevel level)
{
    bool ok = false;
    // Only ok matters, so the value is dropped and false passes as well as true.
    record.getBoolValue(member, ok);
    if (!ok)
        report(level, missing);
    return ok;
}

void CRecordChecks::report(LogLevel level, const QString& message)
{
    orvLog(level, __FILE__, __LINE__, message);
}
