/*
 * Maps status codes to fixed English texts. Codes run downward from 0, so the negated code is the
 * table index. The returned pointers refer to string literals with static lifetime, so callers
 * must not free them.
 */
#include "orvctl/errors.h"

namespace zqsrv {

const char* ErrorName(int32_t code)
{
    static const char* const kNames[] = {
        "No error.",
        "General failure.",
        "Invalid parameter.",
        "Invalid data format.",
        "Request is not supported.",
        "Driver is not installed.",
        "Server name is invalid.",
        "Can't connect to remote server.",
        "Access denied.",
        "Must use certificate credentials.",
        "Must use Smart Card credentials.",
        "Not connected.",
        "HTTP server returned error status.",
        "I/O error.",
        "Missing parameter.",
        "Conflicting options were specified.",
        "Invalid data.",
        "Invalid size.",
        "Buffer too small.",
        "Invalid algorithm.",
        "Invalid operation.",
        "Incorrect GCM tag.",
        "Incorrect signature.",
        "Incorrect password.",
        "Public and private keys doesn't match.",
        "Self-signed certificates can't be validated.",
        "Default certificates can't be validated.",
        "Can't validate certificate CA chain.",
        "Certificate has expired.",
        "Certificate has been revoked.",
        "Operation timed out.",
        "Canceled by user.",
        "Private key isn't available.",
        "Not found.",
        "End of file.",
        "Certificate doesn't match the server name.",
        "Certificate isn't valid yet.",
    };
    // A new code needs its text at the matching position; this check catches a wrong count, not a
    // wrong order.
    static_assert(sizeof kNames / sizeof kNames[0] == 37, "one text per code 0 to -36");
    // Testing the range before negating keeps the index inside the table and also stops INT32_MIN,
    // whose negation would overflow.
    if (code > 0 || code < kCertificateNotYetValid)
        return "UNKNOWN";
    // For example, -2 selects kNames[2], "Invalid parameter."
    return kNames[-code];
}

}  // namespace zqsrv
