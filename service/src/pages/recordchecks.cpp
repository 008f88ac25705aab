/*
 * Tests one member of a record at a time and answers whether it holds an acceptable value. The
 * text checks read a string and hold it against a settings key's rule or a list, while the integer
 * range check looks at the stored type before it reads. A refused value is logged once, as missing
 * or as invalid, through one shared report method. No state is kept between calls.
 */
#include "pages/recordchecks.h"

#include "orv/globalstaging.h"
#include "pages/settingskeys.h"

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
    // The key's check may rewrite its argument, as it turns "yes" into "True" for REBOOTALLOWED,
    // so it works on a copy and the log shows the record's own text.
    QString checked = value;
    if (CSettingsKeys::validateOptionValue(keyIndex, checked, true))
        return true;
    QString shown = value;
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

bool CRecordChecks::holdsInteger(const CHIntent& record, const QString& member)
{
    const int type = record.memberType(member);
    if (type == QMetaType::LongLong)
        return true;
    if (type != QMetaType::Double)
        return false;
    bool ok = false;
    // 30.0 passes and 30.5 fails the trunc comparison; infinities and NaN fail isfinite.
    const double real = record.getDoubleValue(member, ok);
    // 2^63 itself is already outside.
    return ok && std::isfinite(real) && std::trunc(real) == real && real >= -9223372036854775808.0 &&
           real < 9223372036854775808.0;
}

bool CRecordChecks::checkRange(const CHIntent& record, const QString& member, qlonglong low, qlonglong high,
                               const Texts& texts, LogLevel level)
{
    bool ok = false;
    // Runs before the integer read, so that 30.5 is logged as an invalid value with its fraction.
    if (record.memberType(member) == QMetaType::Double && !holdsInteger(record, member)) {
        report(level, texts.invalid.arg(record.getDoubleValue(member, ok)));
        return false;
    }
    const qlonglong value = record.getLongLongValue(member, ok);
    if (!ok) {
        report(level, texts.missing);
        return false;
    }
    if (value >= low && value <= high)
        return true;
    report(level, texts.invalid.arg(value));
    return false;
}

bool CRecordChecks::checkBool(const CHIntent& record, const QString& member, const QString& missing, LogLevel level)
{
    bool ok = false;
    // Only ok counts, so a member that reads as false passes too.
    record.getBoolValue(member, ok);
    if (!ok)
        report(level, missing);
    return ok;
}

void CRecordChecks::report(LogLevel level, const QString& message)
{
    orvLog(level, __FILE__, __LINE__, message);
}
