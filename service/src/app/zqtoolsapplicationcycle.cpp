#include "app/zqtoolsapplication.h"

int CZQTOOLSApplication::performInitialisation(bool)
{
    return 1;
}
int CZQTOOLSApplication::recoverInitialisation()
{
    return 1;
}
void CZQTOOLSApplication::runAutoMode() {}
int CZQTOOLSApplication::runVmoQueuedAutoMode()
{
    return 1;
}
