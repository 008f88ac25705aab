/*
 * Logs the text under the caller's source position, then repeats it on the console.
 */
#include "database/dbreport.h"

#include "orv/globalconsole.h"

void orvdb::report(LogLevel level, const char* sourceFile, int sourceLine, const QString& text)
{
    orvLog(level, sourceFile, sourceLine, text);
    CGlobal::printErrorOnConsole(text);
}
