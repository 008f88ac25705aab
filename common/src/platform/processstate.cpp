#include "orv/processstate.h"

#include "logging/loggerhold.h"
#include "orv/clock.h"
#include "orv/globallogging.h"

CProcessState& orvState()
{
    // Never destroyed: threads may still log while the process exits.
    static CProcessState* const state = new CProcessState;
    return *state;
}

void CProcessState::reset()
{
    // The logger through its own lock first: once it is withdrawn no thread
    // holds it, so the assignment below writes its members unseen.
    CGlobal::destroyGlobalLogger();
    CLoggerHold::publish(nullptr, QString());
    *this = CProcessState();
    CClock::install(nullptr);
}
