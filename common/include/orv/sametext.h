// The program's comparison of outside texts (page values, states, modes,
// operation names): equal without regard to letter case.
#pragma once

#include <QString>

inline bool sameText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
