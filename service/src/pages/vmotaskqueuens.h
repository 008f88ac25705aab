// CVMOTaskQueueNS: the controller's update task queue, read expanded: the
// count of queued tasks and the task records as the controller publishes them.
#pragma once

#include "pages/namespacerecord.h"

class CVMOTaskQueueNS : public CNamespaceRecord<CVMOTaskQueueNS>
{
public:
    CVMOTaskQueueNS();
    CVMOTaskQueueNS(const CVMOTaskQueueNS& other) = default;
    ~CVMOTaskQueueNS() override;
};
