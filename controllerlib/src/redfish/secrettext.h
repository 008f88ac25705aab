// Wiping the texts that carried a secret before their storage goes back.
#pragma once

#include "orvctl/buffer.h"
#include "orvctl/httpheaders.h"
#include "orvctl/memory.h"
#include "orvctl/string.h"

namespace redfish {

inline void WipeText(zqsrv::String& text)
{
    if (text.IsOwned() && text.Length() != 0)
        zqsrv::SecureZero(text.MutableData(), text.Length());
    text.Clear();
}

inline void WipeBytes(zqsrv::Buffer& bytes)
{
    if (bytes.Capacity != 0 && bytes.Length != 0)
        zqsrv::SecureZero(bytes.Data, size_t(bytes.Length));
    bytes.Free();
}

// Every value wiped, for lists that carried a session token.
inline void WipeHeaders(zqsrv::HttpHeaders& headers)
{
    for (uint32_t i = 0; i < headers.Count(); ++i) {
        const zqsrv::String& value = headers.At(i).Value;
        if (value.IsOwned() && value.Length() != 0)
            zqsrv::SecureZero(const_cast<char*>(value.Data()), value.Length());
    }
    headers.Clear();
}

}  // namespace redfish
