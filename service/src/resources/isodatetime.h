// CIsoDateTime: a date and time as the controller and the management product
// write it (ISO 8601: "2024-05-01T08:30:00Z", "2024-05-01T17:30:00.25+09:00",
// "2024-05-01T08:30:00"), read as an instant without the host's time zone.
// A time written without an offset means the zone of whoever wrote it, which
// the host's zone says nothing about; compared with another time it takes
// that one's offset.
#pragma once

#include <QString>
#include <QtGlobal>

class CIsoDateTime
{
public:
    CIsoDateTime() = default;

    // "YYYY-MM-DD", "T" (or a blank), "hh:mm" with optional ":ss" and a
    // fraction after "." or ",", then optional "Z" or "+hh:mm", "+hhmm",
    // "+hh" (or "-"). Blanks around it are ignored. Anything else, or a field
    // out of its range (month 13, 30 February, 24:00, second 60), is invalid.
    static CIsoDateTime parse(const QString& text);

    bool isValid() const { return m_valid; }
    bool hasOffset() const { return m_hasOffset; }
    // East of UTC; 0 without an offset.
    int offsetSeconds() const { return m_offsetSeconds; }
    // Milliseconds since 1970-01-01T00:00:00Z; a time without an offset is
    // taken at fallbackOffsetSeconds. 0 for an invalid time.
    qint64 msSinceEpoch(int fallbackOffsetSeconds = 0) const;

    // Whole minutes from `from` to `to`, truncated toward zero (negative when
    // `to` lies before `from`); 0 when either is invalid. A time without an
    // offset takes the offset of the other one. 64 bits: no date of four
    // digits wraps.
    static qint64 minutesBetween(const CIsoDateTime& from, const CIsoDateTime& to);

private:
    bool m_valid = false;
    bool m_hasOffset = false;
    int m_offsetSeconds = 0;
    // The written date and time read as if at UTC.
    qint64 m_wallMs = 0;
};
