// Finding, loading and binding the TLS library; the crypto module's state.
#include "crypto/sslfunctions.h"

#include "orv/globallibrarysearch.h"
#include "orvctl/crypto.h"
#include "orvctl/debuglog.h"

#include <QFile>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <pthread.h>

namespace {

// Unscoped, so the bare words Required and Optional in the function list compile as values. Only
// ZQ_SSL_CHECK reads the flag; the bind and member macros take it and drop it.
enum Need { Required, Optional };

// All pointers are null until a load succeeds, and a failed load empties the table again, so a
// null test on one pointer also tells whether a library is bound.
zqsrv::crypto::SslFunctions g_ssl;
// Written only inside initializeOnce(). pthread_once makes the write visible to every thread that
// returns from it, so the plain bool needs no lock.
bool g_ready = false;
pthread_once_t g_once = PTHREAD_ONCE_INIT;
// Created even when the load fails. RandomBytes() uses it only after IsReady(), when it is set.
std::recursive_mutex* g_randomLock = nullptr;

// Opens the candidates newest first and keeps the first that has RAND_bytes.
void* openNewestLibrary(const QStringList& candidates, QString& path)
{
    // Goes from the last entry to the first: three candidates are tried as 2, 1, 0. An empty list
    // makes no pass and gives null.
    for (int i = candidates.size() - 1; i >= 0; --i) {
        void* handle = ::dlopen(QFile::encodeName(candidates.at(i)).constData(), RTLD_LAZY);
        if (!handle)
            continue;
        QString error;
        // RAND_bytes lives in the crypto library, but a lookup through the libssl handle also
        // searches its dependencies. Finding it shows that this one handle can serve both
        // libraries.
        if (CGlobal::lookUpSymbol(handle, "RAND_bytes", error)) {
            path = candidates.at(i);
            return handle;
        }
        ::dlclose(handle);
    }
    return nullptr;
}

// One of two facilities must be there; false (with its message) otherwise.
bool either(bool first, bool second, const char* message)
{
    if (first || second)
        return true;
    DebugLog_PrintfAt(zqsrv::kDebugError, "crypto::Initialize: %s", message);
    return false;
}

bool checkTable(const zqsrv::crypto::SslFunctions& t)
{
    // Collects the result instead of returning at the first gap, so one run logs each missing
    // symbol.
    bool complete = true;
#define ZQ_SSL_CHECK(flag, name, type)                                                                                 \
    if ((flag) == Required && !t.p_##name) {                                                                           \
        DebugLog_PrintfAt(zqsrv::kDebugError, "crypto::Initialize: Can't import %s", #name);                           \
        complete = false;                                                                                              \
    }
    ZQ_SSL_FUNCTIONS(ZQ_SSL_CHECK)
#undef ZQ_SSL_CHECK
    complete &= either(t.p_EVP_MD_size, t.p_EVP_MD_get_size, "Must have EVP_MD_size or EVP_MD_get_size");
    complete &= either(t.p_EVP_PKEY_size, t.p_EVP_PKEY_get_size, "Must have EVP_PKEY_size or EVP_PKEY_get_size");
    complete &= either(t.p_SSL_get_peer_certificate, t.p_SSL_get1_peer_certificate,
                       "Must have SSL_get_peer_certificate or SSL_get1_peer_certificate");
    // The older way counts only as a pair, because initialiseLibrary() calls both functions
    // without testing them.
    complete &= either(t.p_OPENSSL_init_ssl, t.p_SSL_library_init && t.p_SSL_load_error_strings,
                       "Must have OPENSSL_init_ssl or SSL_library_init");
    complete &= either(t.p_EVP_MD_CTX_new && t.p_EVP_MD_CTX_free, t.p_EVP_MD_CTX_create && t.p_EVP_MD_CTX_destroy,
                       "Must have EVP_MD_CTX new/free or create/destroy");
    // A half pair does not count: with HMAC_CTX_new but no HMAC_CTX_free, init and cleanup must
    // both be there. NewHmacContext() and FreeHmacContext() choose in the same way.
    complete &= either(t.p_HMAC_CTX_new && t.p_HMAC_CTX_free, t.p_HMAC_CTX_init && t.p_HMAC_CTX_cleanup,
                       "Must have HMAC_CTX new/free or init/cleanup");
    complete &=
        either(t.p_EVP_CIPHER_CTX_new && t.p_EVP_CIPHER_CTX_free, t.p_EVP_CIPHER_CTX_init && t.p_EVP_CIPHER_CTX_cleanup,
               "Must have EVP_CIPHER_CTX new/free or init/cleanup");
    complete &=
        either(t.p_TLS_client_method, t.p_SSLv23_client_method, "Must have TLS_client_method or SSLv23_client_method");
    return complete;
}

void initialiseLibrary(const zqsrv::crypto::SslFunctions& t)
{
    // Needs a table that passed checkTable(): the else branch relies on its promise that both
    // older functions are bound when this one is null.
    if (t.p_OPENSSL_init_ssl) {
        t.p_OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    } else {
        t.p_SSL_library_init();
        t.p_SSL_load_error_strings();
    }
    if (t.p_OPENSSL_config)
        t.p_OPENSSL_config(nullptr);
    // The three ways exclude each other, from the most complete to the least; registering by hand
    // is the last resort.
    if (t.p_OPENSSL_add_all_algorithms_conf) {
        t.p_OPENSSL_add_all_algorithms_conf();
    } else if (t.p_OPENSSL_add_all_algorithms_noconf) {
        t.p_OPENSSL_add_all_algorithms_noconf();
    } else {
        // The cipher and digest getters are called untested because they are Required entries,
        // which checkTable() has already confirmed.
        if (t.p_EVP_add_cipher) {
            for (const EVP_CIPHER* c : {t.p_EVP_des_cbc(), t.p_EVP_des_ede_cbc(), t.p_EVP_des_ede3_cbc(),
                                        t.p_EVP_aes_256_cbc(), t.p_EVP_aes_256_gcm()})
                t.p_EVP_add_cipher(c);
        }
        if (t.p_EVP_add_digest) {
            for (const EVP_MD* d :
                 {t.p_EVP_md5(), t.p_EVP_sha1(), t.p_EVP_sha256(), t.p_EVP_sha384(), t.p_EVP_sha512()})
                t.p_EVP_add_digest(d);
        }
    }
}

// Runs once per process through g_once. A failed load therefore stays failed: later calls find
// g_ready false and do not search again.
void initializeOnce()
{
    g_ready = false;
    g_randomLock = new std::recursive_mutex;  // lives as long as the process
    if (zqsrv::crypto::LoadOpenSSL()) {
        g_ready = true;
        DebugLog_PrintfAt(zqsrv::kDebugInfo, "crypto::Initialize: Cryptography module ready");
    }
}

}  // namespace

bool zqsrv::crypto::LoadOpenSSL(SslFunctions& t, const QStringList& directories)
{
    // Clears what an earlier load left, so no pointer into another library can survive beside the
    // new ones.
    t = SslFunctions{};
    QStringList candidates;
    QString path;
    void* handle = nullptr;
    if (CGlobal::findLibrary(QStringLiteral("libssl"), candidates, directories) == 0)
        handle = openNewestLibrary(candidates, path);
    if (!handle) {
        DebugLog_PrintfAt(zqsrv::kDebugError, "crypto::Initialize: Can't load the OpenSSL shared library");
        return false;
    }
    QString error;
// The error text is not read: checkTable() judges by the pointers, since many entries may be
// absent. #name is not macro-expanded, so the lookup uses the exact name written in the list.
#define ZQ_SSL_BIND(flag, name, type) CGlobal::lookUpSymbol(handle, #name, t.p_##name, error);
    ZQ_SSL_FUNCTIONS(ZQ_SSL_BIND)
#undef ZQ_SSL_BIND

    const char* version = t.p_OpenSSL_version  ? t.p_OpenSSL_version(0)
                          : t.p_SSLeay_version ? t.p_SSLeay_version(0)
                                               : nullptr;
    if (version)
        DebugLog_PrintfAt(zqsrv::kDebugInfo, "crypto::Initialize: Using %s", version);
    // Must come before initialiseLibrary(), which calls Required pointers without a test.
    if (!checkTable(t)) {
        ::dlclose(handle);
        // After dlclose the bound addresses may no longer be mapped, so the table must not keep
        // them.
        t = SslFunctions{};
        return false;
    }
    // The newer names do the same: the callers use one pointer for each.
    if (!t.p_EVP_MD_size)
        t.p_EVP_MD_size = t.p_EVP_MD_get_size;
    if (!t.p_EVP_PKEY_size)
        t.p_EVP_PKEY_size = t.p_EVP_PKEY_get_size;
    if (!t.p_SSL_get_peer_certificate)
        t.p_SSL_get_peer_certificate = t.p_SSL_get1_peer_certificate;
    // Handle and path are filled in only after this, so a table with a handle has been checked and
    // initialised.
    initialiseLibrary(t);
    t.handle = handle;
    t.path = path;
    DebugLog_PrintfAt(zqsrv::kDebugInfo, "crypto::Initialize: Loaded %s", QFile::encodeName(path).constData());
    return true;
}

bool zqsrv::crypto::LoadOpenSSL()
{
    return LoadOpenSSL(g_ssl, CGlobal::librarySearchDirectories());
}

// Threads that arrive during the first call wait in pthread_once until the load is over. After a
// failure each call logs the error again and returns -1.
int zqsrv::crypto::Initialize()
{
    ::pthread_once(&g_once, initializeOnce);
    if (!g_ready) {
        DebugLog_PrintfAt(zqsrv::kDebugError, "crypto::Initialize: Cryptography module initialization failed");
        return -1;
    }
    return 0;
}

const zqsrv::crypto::SslFunctions& zqsrv::crypto::Ssl()
{
    return g_ssl;
}

bool zqsrv::crypto::IsReady()
{
    return Initialize() == 0;
}

int zqsrv::crypto::RandomBytes(void* buffer, size_t length)
{
    if (!IsReady())
        return kGeneralFailure;
    std::lock_guard<std::recursive_mutex> lock(*g_randomLock);
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        // RAND_bytes takes an int count, so a larger size_t must be split. 0x50000000 bytes go as
        // 0x40000000 and then 0x10000000; a length of 0 makes no call and succeeds.
        const int chunk = length > 0x40000000 ? 0x40000000 : static_cast<int>(length);
        // Only 1 means success. On failure the buffer may be partly filled, so callers must
        // discard it.
        if (g_ssl.p_RAND_bytes(bytes, chunk) != 1) {
            LogOpenSSLError("crypto::RandomBytes");
            return kGeneralFailure;
        }
        bytes += chunk;
        length -= size_t(chunk);
    }
    return kNoError;
}

const EVP_MD* zqsrv::crypto::GetDigest(uint32_t code)
{
    if (!IsReady() || AlgorithmVariant(code) > 1)
        return nullptr;
    // Bits 8 to 15 are cleared before matching, so codes that differ only there select the same
    // digest.
    switch (code & ~0xFF00u) {
    case kAlgSha1:
        return g_ssl.p_EVP_sha1();
    case kAlgSha256:
        return g_ssl.p_EVP_sha256();
    case kAlgSha384:
        return g_ssl.p_EVP_sha384();
    case kAlgSha512:
        return g_ssl.p_EVP_sha512();
    default:
        return nullptr;
    }
}

EVP_MD_CTX* zqsrv::crypto::NewDigestContext()
{
    // FreeDigestContext() repeats this test on the same pointers, so a context goes back to the
    // family that made it. Change both together.
    if (g_ssl.p_EVP_MD_CTX_new && g_ssl.p_EVP_MD_CTX_free)
        return g_ssl.p_EVP_MD_CTX_new();
    return g_ssl.p_EVP_MD_CTX_create ? g_ssl.p_EVP_MD_CTX_create() : nullptr;
}

void zqsrv::crypto::FreeDigestContext(EVP_MD_CTX* context)
{
    if (!context)
        return;
    if (g_ssl.p_EVP_MD_CTX_new && g_ssl.p_EVP_MD_CTX_free)
        g_ssl.p_EVP_MD_CTX_free(context);
    else if (g_ssl.p_EVP_MD_CTX_destroy)
        g_ssl.p_EVP_MD_CTX_destroy(context);
}

namespace {
// The older line has no constructor: a zeroed block big enough for its context.
constexpr size_t kHmacBlockSize = 384;
}  // namespace

HMAC_CTX* zqsrv::crypto::NewHmacContext()
{
    if (g_ssl.p_HMAC_CTX_new && g_ssl.p_HMAC_CTX_free)
        return g_ssl.p_HMAC_CTX_new();
    if (!g_ssl.p_HMAC_CTX_init)
        return nullptr;
    // The type is opaque in current headers, so sizeof is not available and the size is fixed by
    // hand.
    auto* context = static_cast<HMAC_CTX*>(std::calloc(1, kHmacBlockSize));
    if (context)
        g_ssl.p_HMAC_CTX_init(context);
    return context;
}

void zqsrv::crypto::FreeHmacContext(HMAC_CTX* context)
{
    if (!context)
        return;
    if (g_ssl.p_HMAC_CTX_new && g_ssl.p_HMAC_CTX_free) {
        g_ssl.p_HMAC_CTX_free(context);
        return;
    }
    // Cleanup comes first because it needs the context's contents; zeroing the block earlier would
    // lose the pointers it has to release.
    if (g_ssl.p_HMAC_CTX_cleanup)
        g_ssl.p_HMAC_CTX_cleanup(context);
    std::memset(context, 0, kHmacBlockSize);
    std::free(context);
}

std::string zqsrv::crypto::NameText(X509_NAME* name)
{
    // 0x317 is the RFC 2253 string set, 0x8 adds the quote escaping and 0x20000 the ", "
    // separator: together 0x2031F.
    constexpr unsigned long kNamePrintFlags = 0x2031F;  // RFC 2253 escaping, quotes escaped, ", " separators
    if (!name || !g_ssl.p_X509_NAME_print_ex)
        return std::string();
    // The BIO functions are Required, so they are bound whenever the optional print function
    // tested above is.
    BIO* bio = g_ssl.p_BIO_new(g_ssl.p_BIO_s_mem());
    if (!bio)
        return std::string();
    std::string out;
    if (g_ssl.p_X509_NAME_print_ex(bio, name, 0, kNamePrintFlags) >= 0) {
        char* text = nullptr;
        // This is the call behind the BIO_get_mem_data macro, made through the bound pointer. The
        // text belongs to the BIO and has no terminator to rely on, so it is copied by length
        // before BIO_free.
        const long length = g_ssl.p_BIO_ctrl(bio, BIO_CTRL_INFO, 0, &text);
        if (length > 0 && text)
            out.assign(text, size_t(length));
    }
    g_ssl.p_BIO_free(bio);
    return out;
}

void zqsrv::crypto::LogOpenSSLError(const char* function)
{
    if (!g_ssl.p_ERR_get_error)
        return;
    // Each call removes the oldest entry of the calling thread's queue and 0 ends the loop. Call
    // this on the thread where the failure happened; afterwards the queue is empty.
    while (const unsigned long code = g_ssl.p_ERR_get_error()) {
        char text[512];
        g_ssl.p_ERR_error_string_n(code, text, sizeof text);
        DebugLog_PrintfAt(zqsrv::kDebugError, "%s: %s", function, text);
    }
}

void zqsrv::crypto::LogVerifyError(X509_STORE_CTX* context, const char* function)
{
    // All three are Optional entries, so a library without one of them gets the plain message.
    // Depth 0 is the checked certificate itself; higher numbers lie further up the chain.
    if (g_ssl.p_X509_STORE_CTX_get_error && g_ssl.p_X509_STORE_CTX_get_error_depth &&
        g_ssl.p_X509_verify_cert_error_string) {
        const int error = g_ssl.p_X509_STORE_CTX_get_error(context);
        DebugLog_PrintfAt(zqsrv::kDebugError, "%s: %s (depth %d)", function,
                          g_ssl.p_X509_verify_cert_error_string(error),
                          g_ssl.p_X509_STORE_CTX_get_error_depth(context));
    } else {
        DebugLog_PrintfAt(zqsrv::kDebugError, "%s: X509_verify_cert failed", function);
    }
}
