// Locating the system's libcrypto and binding its entry points by name.
#include "orv/globalcrypto.h"
#include "orv/globallibrarysearch.h"
#include "orv/log.h"
#include "platform/opensslfunctions.h"

#include <QFile>

#include <dlfcn.h>

// Binds libcrypto at run time, so that the rest of the program calls OpenSSL through global
// function pointers instead of linking to it. loadOpenSsl collects candidate files, opens them
// from the last to the first and keeps the first one in which bindEntryPoints finds every required
// symbol. Symbols that differ between OpenSSL generations are bound to one shared pointer or
// chosen as a matching pair. The pointers and the kept handle are plain globals without a lock, so
// a load has to return 0 before other code calls through them.
#define ORV_OPENSSL_DEFINE_POINTER(name, type) decltype(&::type) g_OpenSSL_fptr_##name = nullptr;
// The second list argument names a global declaration that gives the pointer its type; the first
// gives its name. A pointer starts as null, which means not bound.
ORV_OPENSSL_REQUIRED_POINTERS(ORV_OPENSSL_DEFINE_POINTER)
ORV_OPENSSL_OPTIONAL_POINTERS(ORV_OPENSSL_DEFINE_POINTER)
#undef ORV_OPENSSL_DEFINE_POINTER

namespace {

// The accepted library stays open for the life of the process.
void* g_libCryptoHandle = nullptr;

// Both lists are reset, so a symbol found in a refused candidate cannot be mistaken for one of the
// next candidate.
void clearPointers()
{
#define ORV_OPENSSL_CLEAR_POINTER(name, type) g_OpenSSL_fptr_##name = nullptr;
    ORV_OPENSSL_REQUIRED_POINTERS(ORV_OPENSSL_CLEAR_POINTER)
    ORV_OPENSSL_OPTIONAL_POINTERS(ORV_OPENSSL_CLEAR_POINTER)
#undef ORV_OPENSSL_CLEAR_POINTER
}

// dlerror forgets its message once it is read, so this is called once, straight after the call
// that failed. No pending message gives an empty string.
QString lastLoaderError()
{
    const char* text = ::dlerror();
    return text ? QString::fromLocal8Bit(text) : QString();
}

template <typename Pointer> bool lookUp(void* handle, const char* symbol, Pointer& pointer, QString& error)
{
    return CGlobal::lookUpSymbol(handle, symbol, pointer, error);
}

template <typename Pointer> bool lookUpRequired(void* handle, const char* symbol, Pointer& pointer)
{
    QString error;
    if (lookUp(handle, symbol, pointer, error))
        return true;
    ORV_LOG_ERROR(QStringLiteral("Unable to find symbol %1, error is [%2]").arg(QLatin1String(symbol), error));
    return false;
}

// A miss does not refuse the library, so callers must test an optional pointer before they call
// through it.
template <typename Pointer> void lookUpOptional(void* handle, const char* symbol, Pointer& pointer)
{
    QString error;
    if (!lookUp(handle, symbol, pointer, error))
        ORV_LOG_INFO(QStringLiteral("Unable to find optional symbol %1, [%2]").arg(QLatin1String(symbol), error));
}

// Binds every entry point in the fixed order; false at the first required
// one that is missing.
bool bindEntryPoints(void* h)
{
    QString error;
    if (!lookUp(h, "AES_set_decrypt_key", g_OpenSSL_fptr_AES_set_decrypt_key, error)) {
        ORV_LOG_ERROR(QStringLiteral("Unable to find symbol AES_set_decrypt_key, error is : [%1]").arg(error));
        return false;
    }
    if (!lookUpRequired(h, "AES_set_encrypt_key", g_OpenSSL_fptr_AES_set_encrypt_key) ||
        !lookUpRequired(h, "AES_cbc_encrypt", g_OpenSSL_fptr_AES_cbc_encrypt) ||
        !lookUpRequired(h, "RSA_new", g_OpenSSL_fptr_RSA_new) ||
        !lookUpRequired(h, "PEM_read_RSA_PUBKEY", g_OpenSSL_fptr_PEM_read_RSA_PUBKEY) ||
        !lookUpRequired(h, "PEM_read_RSAPublicKey", g_OpenSSL_fptr_PEM_read_RSAPublicKey) ||
        !lookUpRequired(h, "EVP_PKEY_new", g_OpenSSL_fptr_EVP_PKEY_new) ||
        !lookUpRequired(h, "EVP_PKEY_assign", g_OpenSSL_fptr_EVP_PKEY_assign))
        return false;

    // Newer libraries export this function as EVP_MD_CTX_new. Either symbol lands in the same
    // pointer, so callers need not know which one was found.
    if (!lookUp(h, "EVP_MD_CTX_create", g_OpenSSL_fptr_EVP_MD_CTX_create, error)) {
        ORV_LOG_INFO(QStringLiteral("Unable to find symbol EVP_MD_CTX_create, [%1]").arg(error));
        ORV_LOG_INFO(QStringLiteral("Look for EVP_MD_CTX_new"));
        if (!lookUp(h, "EVP_MD_CTX_new", g_OpenSSL_fptr_EVP_MD_CTX_create, error)) {
            ORV_LOG_ERROR(QStringLiteral("Unable to find symbol EVP_MD_CTX_create, error is [%1]").arg(error));
            return false;
        }
    }
    if (!lookUpRequired(h, "EVP_sha512", g_OpenSSL_fptr_EVP_sha512) ||
        !lookUpRequired(h, "EVP_DigestUpdate", g_OpenSSL_fptr_EVP_DigestUpdate))
        return false;

    // Signature checks need an init and a final function that belong together.
    // EVP_DigestVerifyInit is preferred, and EVP_DigestInit_ex is looked up only when it is
    // missing.
    bool digestVerify = lookUp(h, "EVP_DigestVerifyInit", g_OpenSSL_fptr_EVP_DigestVerifyInit, error);
    if (!digestVerify) {
        ORV_LOG_INFO(QStringLiteral("Unable to find symbol EVP_DigestVerifyInit, [%1]").arg(error));
        ORV_LOG_INFO(QStringLiteral("Look for EVP_DigestInit_ex"));
        if (!lookUp(h, "EVP_DigestInit_ex", g_OpenSSL_fptr_EVP_DigestInit_ex, error)) {
            ORV_LOG_ERROR(QStringLiteral("Unable to find symbol EVP_DigestInit_ex, error is [%1]").arg(error));
            return false;
        }
    }
    // The final function follows the init that was found. A library with EVP_DigestVerifyInit but
    // no EVP_DigestVerifyFinal is refused; the older pair is not tried then.
    if (digestVerify ? !lookUpRequired(h, "EVP_DigestVerifyFinal", g_OpenSSL_fptr_EVP_DigestVerifyFinal)
                     : !lookUpRequired(h, "EVP_VerifyFinal", g_OpenSSL_fptr_EVP_VerifyFinal))
        return false;

    // Where EVP_CIPHER_CTX_init is gone, EVP_CIPHER_CTX_reset takes its pointer.
    // EVP_CIPHER_CTX_new is looked up on this path only, so its pointer stays null when
    // EVP_CIPHER_CTX_init exists.
    if (!lookUp(h, "EVP_CIPHER_CTX_init", g_OpenSSL_fptr_EVP_CIPHER_CTX_init, error)) {
        ORV_LOG_INFO(QStringLiteral("Unable to find symbol EVP_CIPHER_CTX_init, [%1]").arg(error));
        ORV_LOG_INFO(QStringLiteral("Look for EVP_CIPHER_CTX_reset"));
        bool reset = lookUp(h, "EVP_CIPHER_CTX_reset", g_OpenSSL_fptr_EVP_CIPHER_CTX_init, error);
        // Kept because the next lookup reuses error, while the message below is about the reset
        // symbol.
        QString resetError = error;
        if (!lookUp(h, "EVP_CIPHER_CTX_new", g_OpenSSL_fptr_EVP_CIPHER_CTX_new, error))
            ORV_LOG_INFO(QStringLiteral("Unable to find g_OpenSSL_fptr_EVP_CIPHER_CTX_new"));
        if (!reset) {
            ORV_LOG_ERROR(QStringLiteral("Unable to find symbol EVP_CIPHER_CTX_init, error is [%1]").arg(resetError));
            return false;
        }
    }
    if (!lookUpRequired(h, "EVP_EncryptInit_ex", g_OpenSSL_fptr_EVP_EncryptInit_ex) ||
        !lookUpRequired(h, "EVP_DecryptInit_ex", g_OpenSSL_fptr_EVP_DecryptInit_ex) ||
        !lookUpRequired(h, "EVP_aes_256_cbc", g_OpenSSL_fptr_EVP_aes_256_cbc) ||
        !lookUpRequired(h, "EVP_aes_128_cbc", g_OpenSSL_fptr_EVP_aes_128_cbc) ||
        !lookUpRequired(h, "EVP_EncryptUpdate", g_OpenSSL_fptr_EVP_EncryptUpdate) ||
        !lookUpRequired(h, "EVP_DecryptUpdate", g_OpenSSL_fptr_EVP_DecryptUpdate))
        return false;

    lookUpOptional(h, "EVP_CIPHER_CTX_set_padding", g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding);
    lookUpOptional(h, "EVP_CIPHER_CTX_free", g_OpenSSL_fptr_EVP_CIPHER_CTX_free);
    // EVP_MD_CTX_destroy is the older name of the same function and fills the same pointer; only a
    // miss of both is logged.
    if (!lookUp(h, "EVP_MD_CTX_free", g_OpenSSL_fptr_EVP_MD_CTX_free, error))
        lookUpOptional(h, "EVP_MD_CTX_destroy", g_OpenSSL_fptr_EVP_MD_CTX_free);
    lookUpOptional(h, "EVP_PKEY_free", g_OpenSSL_fptr_EVP_PKEY_free);
    lookUpOptional(h, "RSA_free", g_OpenSSL_fptr_RSA_free);
    return true;
}

}  // namespace

QStringList CGlobal::libCryptoSearchDirectories()
{
    return librarySearchDirectories();
}

int CGlobal::findLibCrypto(QStringList& candidates)
{
    return findLibCrypto(candidates, libCryptoSearchDirectories());
}

int CGlobal::findLibCrypto(QStringList& candidates, const QStringList& directories)
{
    return findLibrary(QStringLiteral("libcrypto"), candidates, directories);
}

int CGlobal::loadOpenSsl()
{
    return loadOpenSsl(libCryptoSearchDirectories());
}

// Returns 0 with the required pointers bound, or 1 when no candidate was found or none could be
// used.
int CGlobal::loadOpenSsl(const QStringList& directories)
{
    QStringList candidates;
    if (findLibCrypto(candidates, directories) == 1) {
        ORV_LOG_ERROR(QStringLiteral("Failed to locate libcrypto.so or libcrypto.so.* files on the system"));
        return 1;
    }
    // The end of the list is preferred: three candidates are tried as 2, 1, 0. An unusable one
    // only moves the search on.
    for (int i = candidates.size() - 1; i >= 0; --i) {
        const QString& path = candidates.at(i);
        // Lazy binding puts off resolving the library's own function references, so an open that
        // succeeds says nothing yet about the symbols needed here.
        void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_LAZY);
        if (!handle) {
            ORV_LOG_ERROR(QStringLiteral("Failed opening library %1, error is [%2]").arg(path, lastLoaderError()));
            continue;
        }
        clearPointers();  // only this candidate's entry points count
        if (bindEntryPoints(handle)) {
            ORV_LOG_INFO(QStringLiteral("OpenSSL library %1 on the system is going to be used").arg(path));
            // A second successful load (tests rebind) replaces the first; the
            // old handle is dropped only after the pointers moved on.
            if (g_libCryptoHandle && g_libCryptoHandle != handle)
                ::dlclose(g_libCryptoHandle);
            g_libCryptoHandle = handle;
            return 0;
        }
        // Cleared before dlclose, since the pointers would otherwise lead into an unloaded
        // library. dlopen returns the same handle for a library that is already open, so the one
        // in use is not closed here.
        clearPointers();
        if (handle != g_libCryptoHandle && ::dlclose(handle) != 0)
            ORV_LOG_ERROR(
                QStringLiteral("dlclose call failed for library %1, error is : [%2]").arg(path, lastLoaderError()));
    }
    return 1;
}
