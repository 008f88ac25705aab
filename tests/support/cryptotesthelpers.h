// Shared by the crypto, staging, media and zip tests: the program log as
// text, with the reference tools and random bytes of toolrun.h.
#pragma once

#include "orv/globallogging.h"
#include "orv/processstate.h"
#include "testsupport.h"
#include "toolrun.h"

#include <QFile>
#include <QString>

namespace orvtest {

// Starts the global logger (once per process) so that messages can be checked.
inline void startProgramLog()
{
    CGlobal::initLogging(QStringLiteral("orv"));
}

// The program log with its line breaks removed: long records are wrapped.
inline QString programLog()
{
    QFile f(orvState().g_logFilePath);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll()).remove(QLatin1Char('\n'));
}

}  // namespace orvtest
