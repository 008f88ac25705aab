/*
 * Passes each call on to the one HttpClientImpl created with the client, and keeps the code of the
 * calls that return one in lastResult_. Close and AddHeader return nothing and leave that code as
 * it was.
 */
#include "orvctl/httpclient.h"

#include "http/httpclientimpl.h"

namespace zqsrv {

HttpClient::HttpClient() : impl_(new HttpClientImpl) {}

HttpClient::~HttpClient() = default;

int HttpClient::UseCredentials(const Credentials& record)
{
    lastResult_ = impl_->UseCredentials(record);
    return lastResult_;
}

int HttpClient::SetURL(const URL& url)
{
    lastResult_ = impl_->SetURL(url);
    return lastResult_;
}

void HttpClient::Close()
{
    impl_->Close();
}

void HttpClient::AddHeader(const char* name, const char* value)
{
    impl_->AddHeader(name, value);
}

int HttpClient::SendRequest(const HttpRequest& request)
{
    lastResult_ = impl_->SendRequest(request);
    return lastResult_;
}

int HttpClient::ReceiveResponse(HttpResponse& response)
{
    lastResult_ = impl_->ReceiveResponse(response);
    return lastResult_;
}

}  // namespace zqsrv
