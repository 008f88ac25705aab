// The results of the REST client (CRedfishLib) and the adapter over it
// (CKOXAdapter). CRedfishLib::validateOutput turns a controller answer's HTTP
// status into one, CRedfishLib::mapClientError a failure of the controller
// access library.
#pragma once

namespace RestResult {

constexpr int kOk = 0;
// A failure without a code of its own, and an operation that sent nothing.
constexpr int kFailed = 1;
// HTTP 412 Precondition Failed.
constexpr int kPreconditionFailed = 16;
// HTTP 500 Internal Server Error.
constexpr int kServerError = 17;
// HTTP 204 No Content: a DELETE's usual success; a page read this way is
// empty, that is not made yet.
constexpr int kNoContent = 19;
// HTTP 400 Bad Request.
constexpr int kBadRequest = 20;
// HTTP 401 Unauthorized: the session has ended; the client logs in again
// and tries once more.
constexpr int kUnauthorized = 21;
// HTTP 200 to a GET whose body holds no JSON object.
constexpr int kNoJsonBody = 22;
// The controller's firmware is older than the agent supports.
constexpr int kFirmwareNotSupported = 24;
// The virtual media device refused another connection (a 400 that says so).
constexpr int kConnectionLimit = 28;
// Any other HTTP status.
constexpr int kOtherStatus = 31;
// HTTP 404 Not Found.
constexpr int kNotFound = 71;
// HTTP 415 Unsupported Media Type.
constexpr int kUnsupportedMediaType = 96;
// No host channel: the controller's channel driver is not there.
constexpr int kNoChannel = 121;
// The controller refused the login.
constexpr int kAccessDenied = 122;
// The controller's certificate was refused (expired, not valid yet, for
// another name, self-signed, of an issuer not trusted, revoked): the same
// call again meets the same certificate.
constexpr int kCertificateRefused = 123;

// Whether a REST call ends with this result rather than being tried again.
inline bool endsRetries(int result)
{
    return result == kOk || result == kNoContent || result == kUnauthorized || result == kNoChannel ||
           result == kAccessDenied || result == kCertificateRefused;
}

// A component download that the local disk could not hold (it is full).
constexpr int kLocalDiskFull = 124;

}  // namespace RestResult

// What an answer 404 (RestResult::kNotFound) means to a REST call: a fault,
// retried and logged as an error, or the absence of a page that may be
// absent (the management product's), taken at once and logged as
// information.
enum class NotFoundMeans { Fault, Absence };
