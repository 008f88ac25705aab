#include "kvatsec.h"

#include "channel.h"
#include "orvctl/debuglog.h"
#include "orvctl/kvat.h"
#include "orvctl/memory.h"

#include <cerrno>

namespace {

bool g_securityUnavailable = true;

}  // namespace

void KvatSec_Initialize()
{
    g_securityUnavailable = true;
    if (DebugLog_IsEnabled(zqsrv::kDebugWarning))
        DebugLog_Printf("KvatSec_Initialize: TREL Security isn't supported.");
}

void KvatSec_Terminate() {}

int KvatSec_IsSupported()
{
    return g_securityUnavailable ? 0 : -1;
}

uint32_t KvatSec_GetContextSize()
{
    return kKvatSecContextSize;
}

uint32_t KvatSec_InitChannel(CHANNEL* channel)
{
    if (channel && channel->SecurityContext)
        zqsrv::SecureZero(channel->SecurityContext, kKvatSecContextSize);
    return 0;
}

void KvatSec_CloseChannel(CHANNEL* channel)
{
    if (channel && channel->SecurityContext)
        zqsrv::SecureZero(channel->SecurityContext, kKvatSecContextSize);
}

uint32_t KvatSec_NegotiateEncryption(CHANNEL*)
{
    return EOPNOTSUPP;
}

uint32_t KvatSec_Authenticate(CHANNEL*)
{
    return EOPNOTSUPP;
}

bool KvatSec_NeedsEncryption(const void*)
{
    return false;
}

uint32_t KvatSec_PrepareSendPacket(CHANNEL*, const void*, uint32_t, void**, uint32_t*)
{
    return EOPNOTSUPP;
}

uint32_t KvatSec_ProcessRecvPacket(CHANNEL*, const void*, uint32_t, void*, uint32_t*)
{
    return EOPNOTSUPP;
}

uint32_t KvatSec_CopySessionKey(CHANNEL*, void*, uint32_t*)
{
    return EOPNOTSUPP;
}

int KvatCredentialsReady()
{
    return g_securityUnavailable ? 1 : 0;
}
