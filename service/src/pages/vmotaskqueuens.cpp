/*
 * Gives the controller's task queue record its class name on construction.
 */
#include "pages/vmotaskqueuens.h"

CVMOTaskQueueNS::CVMOTaskQueueNS()
{
    setClassName(QStringLiteral("CVMOTaskQueueNS"));
}

CVMOTaskQueueNS::~CVMOTaskQueueNS() {}
