// Blackbox feeder without a controller channel: the host channel is not
// built yet, so the blackbox cannot be opened and every call is refused.
// Callers keep their records buffered and retry later.
#include "orvctl/blackboxfeeder.h"

int InitBlackboxLibrary()
{
    return 0;
}

void TerminateBlackboxLibrary() {}

int AllocateBlackboxClass(const char*)
{
    return -1;
}

int RegisterBlackboxFeeder(const char*, int, unsigned int, int, int*)
{
    return -1;
}

int UnregisterBlackboxFeeder(int)
{
    return -1;
}

int SetBlackboxFeederCode(int, int)
{
    return -1;
}

int DescribeBlackboxCode(int, int, const void*)
{
    return -1;
}

int DescribeBlackboxField(int, int, const void*)
{
    return -1;
}

int LogBlackboxData(int, const void*, int)
{
    return -1;
}
