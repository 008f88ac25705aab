/*
 * Passes line reads and string writes to the OpenSSL implementation and keeps each result in
 * lastResult_ as well as returning it.
 */
#include "orvctl/netsocket.h"

#include "tls/netsocketimplopenssl.h"

namespace zqsrv {

NetSocket::NetSocket() : impl_(new NetSocketImpl_OpenSSL) {}

NetSocket::~NetSocket() = default;

int NetSocket::ReadLine(String& line)
{
    lastResult_ = impl_->ReadLineImpl(line);
    return lastResult_;
}

int NetSocket::WriteString(const char* text)
{
    lastResult_ = impl_->WriteString(text);
    return lastResult_;
}

}  // namespace zqsrv
