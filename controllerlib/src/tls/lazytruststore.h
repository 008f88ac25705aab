// A TLS context's trust in the default places (the bundle file that
// SSL_CERT_FILE or the library names, then the hashed directory and the
// library's default store), as SSL_CTX_set_default_verify_paths gives it,
// except that the bundle is indexed instead of parsed whole: a chain's
// lookup parses the bundle's certificates of the subject it asks for. A
// lookup the bundle has no certificate for loads the bundle whole, as the
// context would have held it from the start, so no chain is judged on less.
// The index of a bundle file's last text serves the next context whose
// bundle file reads the same, byte for byte.
#pragma once

struct ssl_ctx_st;

namespace zqsrv {

class LazyTrustStore
{
public:
    // False when the bundle cannot be indexed (missing, damaged, empty, of
    // other blocks) or the library lacks a function for it: the caller then
    // loads the default places as the library does.
    static bool Attach(ssl_ctx_st* context);
};

}  // namespace zqsrv
