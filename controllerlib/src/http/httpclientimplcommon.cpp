/*
 * Keeps one set of credentials at a time: whether given directly or carried by a URL, they go
 * through UseCredentials, which frees the previous set before it processes the next.
 */
#include "http/httpclientimplcommon.h"

#include "orvctl/errors.h"
#include "orvctl/url.h"

namespace zqsrv {

HttpClientImplCommon::HttpClientImplCommon()
{
    InitCredentials(credentials_);
}

HttpClientImplCommon::~HttpClientImplCommon()
{
    FreeCredentials(credentials_);
}

int HttpClientImplCommon::UseCredentials(const Credentials& record)
{
    FreeCredentials(credentials_);
    return ProcessCredentials(record, credentials_);
}

int HttpClientImplCommon::SetURL(const URL& url)
{
    // A URL without a user name leaves earlier credentials in place.
    if (url.UserName.IsEmpty())
        return kNoError;
    Credentials plain;
    InitCredentials(plain);
    plain.CredentialType = kCredentialUserPassword;
    // plain only points into the URL's strings, so it is not passed to FreeCredentials.
    plain.UserPassword.pszUserName = url.UserName.Data();
    plain.UserPassword.pszPassword = url.Password.Data();
    return UseCredentials(plain);
}

void HttpClientImplCommon::AddHeader(const char* name, const char* value)
{
    extraHeaders_.Set(name, value, true);
}

}  // namespace zqsrv
