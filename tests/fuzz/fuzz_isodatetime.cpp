// The controller's and the management product's date and time texts: no
// crash, no hang; a valid time written back in the plain form reads back as
// the same instant with the same offset, and the minutes between two times
// change sign when the two change places.
#include "fuzzinput.h"
#include "resources/isodatetime.h"

#include <cstdlib>

namespace {

constexpr qint64 kMsPerDay = 86400000;

// The date of a day count from 1970-01-01, proleptic Gregorian, written on
// its own so that it does not share a fault with the parser.
void civilFromDays(qint64 days, qint64& year, int& month, int& day)
{
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 mp = (5 * dayOfYear + 2) / 153;
    day = int(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

QString twoDigits(qint64 value)
{
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}

QString plainForm(const CIsoDateTime& t)
{
    const qint64 wall = t.msSinceEpoch(0) + qint64(t.offsetSeconds()) * 1000;
    qint64 days = wall / kMsPerDay;
    qint64 rest = wall % kMsPerDay;
    if (rest < 0) {
        rest += kMsPerDay;
        --days;
    }
    qint64 year = 0;
    int month = 0, day = 0;
    civilFromDays(days, year, month, day);
    QString out = QString::number(year).rightJustified(4, QLatin1Char('0')) + QLatin1Char('-') + twoDigits(month) +
                  QLatin1Char('-') + twoDigits(day) + QLatin1Char('T') + twoDigits(rest / 3600000) + QLatin1Char(':') +
                  twoDigits(rest / 60000 % 60) + QLatin1Char(':') + twoDigits(rest / 1000 % 60) + QLatin1Char('.') +
                  QString::number(rest % 1000).rightJustified(3, QLatin1Char('0'));
    if (t.hasOffset()) {
        const int offset = std::abs(t.offsetSeconds());
        out += (t.offsetSeconds() < 0 ? QLatin1Char('-') : QLatin1Char('+')) + twoDigits(offset / 3600) +
               QLatin1Char(':') + twoDigits(offset / 60 % 60);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 512)
        return 0;
    const QString text = orvfuzz::text(data, size);
    const int cut = text.indexOf(QLatin1Char('|'));
    const CIsoDateTime first = CIsoDateTime::parse(cut < 0 ? text : text.left(cut));
    const CIsoDateTime second = CIsoDateTime::parse(cut < 0 ? QString() : text.mid(cut + 1));
    if (!first.isValid()) {
        if (first.msSinceEpoch() != 0 || first.hasOffset() || CIsoDateTime::minutesBetween(first, second) != 0)
            orvfuzz::fail("an invalid time with a value", text);
        return 0;
    }
    const QString plain = plainForm(first);
    const CIsoDateTime back = CIsoDateTime::parse(plain);
    if (!back.isValid() || back.msSinceEpoch() != first.msSinceEpoch() || back.hasOffset() != first.hasOffset() ||
        back.offsetSeconds() != first.offsetSeconds())
        orvfuzz::fail("a time does not read back", text + QStringLiteral(" -> ") + plain);
    if (CIsoDateTime::minutesBetween(first, first) != 0)
        orvfuzz::fail("minutes between a time and itself", text);
    if (second.isValid() && CIsoDateTime::minutesBetween(first, second) != -CIsoDateTime::minutesBetween(second, first))
        orvfuzz::fail("minutes between two times are not symmetric", text);
    return 0;
}
