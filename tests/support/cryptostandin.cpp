// A stand-in for the crypto library: it exports the entry points its build
// names (ORV_HAS_<name>) and does nothing else. Each load appends a line to
// a hidden file beside it, "." + its name + ".loaded", so that tests can
// count which copies were opened; the name matches no library pattern.
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The constructor attribute makes the dynamic loader run this while it opens the library, before
// dlopen returns. Opening a copy that is already loaded in the process does not run it again, so
// the lines count loads and not dlopen calls. Passing its own address to dladdr yields the path of
// the object that holds this code; when that fails, the load goes on unrecorded.
__attribute__((constructor)) void markLoad()
{
    Dl_info info;
    char path[4096];
    if (!::dladdr(reinterpret_cast<void*>(&markLoad), &info) || !info.dli_fname)
        return;
    const char* slash = std::strrchr(info.dli_fname, '/');
    // For "/tmp/a/libx.so" the last slash is at index 6, so the length is 7, the name "libx.so"
    // and the marker "/tmp/a/.libx.so.loaded". Without a slash the length is 0 and the marker
    // lands in the current directory.
    const int directoryLength = slash ? int(slash - info.dli_fname + 1) : 0;
    const char* name = info.dli_fname + directoryLength;
    // snprintf returns the length the full text needs, so 4096 or more means a cut path, which
    // would name the wrong file.
    if (std::snprintf(path, sizeof path, "%.*s.%s.loaded", directoryLength, info.dli_fname, name) >= int(sizeof path))
        return;
    // O_APPEND puts each write at the end, so loads from several processes do not overwrite each
    // other's lines.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (::write(fd, "x\n", 2) != 2) {
        }
        ::close(fd);
    }
}

}  // namespace

#ifdef ORV_HAS_AES_set_decrypt_key
// C linkage keeps the symbol name unmangled, so a lookup by name finds it.
extern "C" int AES_set_decrypt_key()
{
    return 0;
}
#endif

#ifdef ORV_HAS_AES_set_encrypt_key
extern "C" int AES_set_encrypt_key()
{
    return 0;
}
#endif

#ifdef ORV_HAS_AES_cbc_encrypt
extern "C" int AES_cbc_encrypt()
{
    return 0;
}
#endif

#ifdef ORV_HAS_RSA_new
extern "C" int RSA_new()
{
    return 0;
}
#endif

#ifdef ORV_HAS_PEM_read_RSA_PUBKEY
extern "C" int PEM_read_RSA_PUBKEY()
{
    return 0;
}
#endif

#ifdef ORV_HAS_PEM_read_RSAPublicKey
extern "C" int PEM_read_RSAPublicKey()
{
    return 0;
}
#endif

#ifdef ORV_HAS_EVP_PKEY_new
extern "C" int EVP_PKEY_new()
{
    return 0;
}
#endif

#ifdef ORV_HAS_EVP_PKEY_assign
extern "C" int EVP_PKEY_assign()
{
    return 0;
}
#endif

#ifdef ORV_HAS_EVP_MD_CTX_create
extern "C" int EVP_MD_CTX_create()
{
    return 0;
}
#endif

#ifdef ORV_HAS_EVP_sha512
extern "C" int EVP_sha512()
{
    return 0;
}
#endif

#ifdef ORV_HAS_EVP_DigestUpdate
extern "C" int EVP_DigestUpdate()
{
    return 0;
}
#endif

#ifdef ORV_HAS_EVP_DigestVerifyInit
extern "C" int EVP_DigestVerifyInit()
{
    return 0;
}
#endif

#ifdef ORV_HAS_EVP_DigestVerifyFinal
// In OpenSSL's convention a 0 here means that the signature did not verify.
extern "C" int EVP_DigestVerifyFinal()
{
    return 0;
}
#endif

#ifdef ORV_HAS_EVP_CIPHER_CTX_init
extern "C" int EVP_CIPHER_CTX_init()
{
    return 0;
}
#endif

#ifdef ORV_HAS_EVP_EncryptInit_ex
extern "C" int EVP_EncryptInit_ex()
{
    return 0;
}
#endif

#ifdef ORV_HAS_EVP_DecryptInit_ex
extern "C" int EVP_DecryptInit_ex()
{
    return 0;
}
#endif

#ifdef ORV_HAS_EVP_aes_256_cbc
extern "C" int EVP_aes_256_cbc()
{
    return 0;
}
#endif

#ifdef ORV_HAS_EVP_aes_128_cbc
extern "C" int EVP_aes_128_cbc()
{
    return 0;
}
#endif

#ifdef ORV_HAS_EVP_EncryptUpdate
extern "C" int EVP_EncryptUpdate()
{
    return 0;
}
#endif

#ifdef ORV_HAS_EVP_DecryptUpdate
extern "C" int EVP_DecryptUpdate()
{
    return 0;
}
#endif

#ifdef ORV_HAS_EVP_MD_CTX_new
// OpenSSL's later name for EVP_MD_CTX_create; separate macros let a build export either name or
// both.
extern "C" int EVP_MD_CTX_new()
{
    return 0;
}
#endif

#ifdef ORV_HAS_EVP_CIPHER_CTX_reset
extern "C" int EVP_CIPHER_CTX_reset()
{
    return 0;
}
#endif

#ifdef ORV_HAS_EVP_CIPHER_CTX_new
extern "C" int EVP_CIPHER_CTX_new()
{
    return 0;
}
#endif

#ifdef ORV_HAS_EVP_DigestInit_ex
extern "C" int EVP_DigestInit_ex()
{
    return 0;
}
#endif

#ifdef ORV_HAS_EVP_VerifyFinal
extern "C" int EVP_VerifyFinal()
{
    return 0;
}
#endif
