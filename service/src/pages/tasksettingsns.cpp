/*
 * Gives the agent's task settings record its class name on construction.
 */
#include "pages/tasksettingsns.h"

CTaskSettingsNS::CTaskSettingsNS()
{
    setClassName(QStringLiteral("CTaskSettingsNS"));
}

CTaskSettingsNS::~CTaskSettingsNS() {}
