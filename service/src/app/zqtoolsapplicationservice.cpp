#include "app/zqtoolsapplication.h"

bool CZQTOOLSApplication::installSignalHandlers()
{
    return true;
}
bool CZQTOOLSApplication::isStopRequested()
{
    return false;
}
void CZQTOOLSApplication::pollAutoMode() {}
void CZQTOOLSApplication::waitForPollingInterval() {}
void CZQTOOLSApplication::waitWithEvents(int) {}
bool startOnLinuxAsService()
{
    return false;
}
