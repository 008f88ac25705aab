// Readable Qt strings in GoogleTest failure messages (QString: testsupport.h).
#pragma once

#include "testsupport.h"

#include <QByteArray>
#include <ostream>

inline void PrintTo(const QByteArray& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
