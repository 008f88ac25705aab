#include "app/zqtoolsapplication.h"

int CZQTOOLSApplication::runOnDemandCommand()
{
    return 1;
}
