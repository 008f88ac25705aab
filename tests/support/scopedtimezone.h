// ScopedTimeZone: the process runs with another TZ until the object goes,
// then with the one it had.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace orvtest {

class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool m_had;
    QByteArray m_old;
};

// Zones far apart, one with summer time, written as rules so that no zone
// file is needed.
inline const char* const kTestZones[] = {"UTC0", "JST-9", "EST5EDT,M3.2.0,M11.1.0"};

}  // namespace orvtest
