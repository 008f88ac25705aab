#include "log.h"

// Until the global logger exists every record is dropped.
void orvLog(int, const char*, int, const QString&, int)
{
}
