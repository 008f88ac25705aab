/*
 * Turns ISO 8601 text into a wall-clock millisecond count plus an optional offset, and subtracts
 * two such times. Parsing moves one cursor from left to right and gives a default, invalid object
 * at the first mismatch; field ranges are checked once date and time are read, the offset last.
 * The instant is not fixed while parsing: the offset is subtracted only in msSinceEpoch, so a time
 * without one can borrow another's.
 */
#include "resources/isodatetime.h"

namespace {

constexpr qint64 kMsPerSecond = 1000;
constexpr qint64 kMsPerDay = 86400 * kMsPerSecond;

// Reads the text one character after the other; every read fails past the end.
class Reader
{
public:
    explicit Reader(const QString& text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    // Past the end this gives a null character, which is neither a digit nor a separator, so take
    // and number fail there without a bounds check of their own.
    QChar peek() const { return atEnd() ? QChar() : m_text.at(m_pos); }
    bool take(QChar c)
    {
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    // Exactly `count` decimal digits (ASCII only).
    bool number(int count, int& value)
    {
        // Digits read before a failure stay consumed, so a caller has to give up rather than try
        // another form.
        value = 0;
        for (int i = 0; i < count; ++i) {
            const QChar c = peek();
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            value = value * 10 + (c.unicode() - '0');
            ++m_pos;
        }
        return true;
    }
    bool isDigit() const { return peek() >= QLatin1Char('0') && peek() <= QLatin1Char('9'); }

private:
    // Only a reference: the text must outlive the reader, which is why parse holds the trimmed
    // text in a local.
    const QString& m_text;
    int m_pos = 0;
};

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month indexes the table, so it must already be known to be 1 to 12.
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the date of the proleptic Gregorian calendar.
qint64 daysFromCivil(qint64 year, int month, int day)
{
    // The year is counted from March, which puts the leap day at its end; January and February
    // belong to the year before.
    year -= month <= 2 ? 1 : 0;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 1970-01-01 counts as year 1969: era 4, year of era 369, day of year 306, day of era 135080;
    // 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

// "Z", "+hh:mm", "+hhmm" or "+hh" (or "-"), east of UTC in seconds.
bool readOffset(Reader& in, int& seconds)
{
    if (in.take(QLatin1Char('Z')) || in.take(QLatin1Char('z'))) {
        seconds = 0;
        return true;
    }
    int sign = 1;
    if (in.take(QLatin1Char('-')))
        sign = -1;
    else if (!in.take(QLatin1Char('+')))
        return false;
    int hours = 0;
    int minutes = 0;
    if (!in.number(2, hours))
        return false;
    // After a colon the minutes are required, without one they are optional: "+09" gives 32400,
    // "+0530" gives 19800, and "+053" fails.
    if (in.take(QLatin1Char(':'))) {
        if (!in.number(2, minutes))
            return false;
    } else if (in.isDigit() && !in.number(2, minutes)) {
        return false;
    }
    if (hours > 23 || minutes > 59)
        return false;
    seconds = sign * (hours * 3600 + minutes * 60);
    return true;
}

}  // namespace

CIsoDateTime CIsoDateTime::parse(const QString& text)
{
    const QString trimmed = text.trimmed();
    Reader in(trimmed);
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int ms = 0;
    if (!in.number(4, year) || !in.take(QLatin1Char('-')) || !in.number(2, month) || !in.take(QLatin1Char('-')) ||
        !in.number(2, day))
        return CIsoDateTime();
    if (!in.take(QLatin1Char('T')) && !in.take(QLatin1Char('t')) && !in.take(QLatin1Char(' ')))
        return CIsoDateTime();
    if (!in.number(2, hour) || !in.take(QLatin1Char(':')) || !in.number(2, minute))
        return CIsoDateTime();
    if (in.take(QLatin1Char(':'))) {
        if (!in.number(2, second))
            return CIsoDateTime();
        if (in.take(QLatin1Char('.')) || in.take(QLatin1Char(','))) {
            if (!in.isDigit())
                return CIsoDateTime();
            // Milliseconds from the first three digits; the rest is finer
            // than any difference taken here.
            for (int scale = 100; in.isDigit(); scale /= 10) {
                int digit = 0;
                in.number(1, digit);
                // ".25" adds 200 and 50. After the third digit scale reaches 0, so further digits
                // are consumed but add nothing.
                ms += digit * scale;
            }
        }
    }
    // The month tests must stay ahead of daysInMonth, which relies on them.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return CIsoDateTime();

    CIsoDateTime result;
    if (!in.atEnd()) {
        if (!readOffset(in, result.m_offsetSeconds) || !in.atEnd())
            return CIsoDateTime();
        result.m_hasOffset = true;
    }
    result.m_valid = true;
    result.m_wallMs =
        daysFromCivil(year, month, day) * kMsPerDay + ((hour * 60 + minute) * 60 + second) * kMsPerSecond + ms;
    return result;
}

qint64 CIsoDateTime::msSinceEpoch(int fallbackOffsetSeconds) const
{
    if (!m_valid)
        return 0;
    const int offset = m_hasOffset ? m_offsetSeconds : fallbackOffsetSeconds;
    // East of UTC is ahead of it, so the offset is taken away: 17:30 at +09:00 is 08:30 UTC.
    return m_wallMs - offset * kMsPerSecond;
}

qint64 CIsoDateTime::minutesBetween(const CIsoDateTime& from, const CIsoDateTime& to)
{
    if (!from.isValid() || !to.isValid())
        return 0;
    // Each side is offered the other's offset; if neither has one, both fall back to 0 and the
    // wall times are compared directly.
    const qint64 ms = to.msSinceEpoch(from.offsetSeconds()) - from.msSinceEpoch(to.offsetSeconds());
    return ms / (60 * kMsPerSecond);
}
