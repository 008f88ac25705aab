// Readable Qt strings in GoogleTest failure messages.
#pragma once

#include <QByteArray>
#include <QString>
#include <ostream>

#include "testsupport.h"  // PrintTo for QString

inline void PrintTo(const QByteArray& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
