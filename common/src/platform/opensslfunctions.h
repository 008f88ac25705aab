// Entry points of the system's crypto library, bound at run time by
// CGlobal::loadOpenSsl. The library headers give the types only: nothing
// here links against libcrypto.
#pragma once

#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/aes.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

// X(pointer suffix, symbol that gives the type). The older names of renamed
// functions share the pointer with their newer form (EVP_MD_CTX_create is
// EVP_MD_CTX_new, EVP_CIPHER_CTX_init is EVP_CIPHER_CTX_reset).
#define ORV_OPENSSL_REQUIRED_POINTERS(X)                                                                               \
    X(AES_set_decrypt_key, AES_set_decrypt_key)                                                                        \
    X(AES_set_encrypt_key, AES_set_encrypt_key)                                                                        \
    X(AES_cbc_encrypt, AES_cbc_encrypt)                                                                                \
    X(RSA_new, RSA_new)                                                                                                \
    X(PEM_read_RSA_PUBKEY, PEM_read_RSA_PUBKEY)                                                                        \
    X(PEM_read_RSAPublicKey, PEM_read_RSAPublicKey)                                                                    \
    X(EVP_PKEY_new, EVP_PKEY_new)                                                                                      \
    X(EVP_PKEY_assign, EVP_PKEY_assign)                                                                                \
    X(EVP_MD_CTX_create, EVP_MD_CTX_new)                                                                               \
    X(EVP_sha512, EVP_sha512)                                                                                          \
    X(EVP_DigestUpdate, EVP_DigestUpdate)                                                                              \
    X(EVP_DigestVerifyInit, EVP_DigestVerifyInit)                                                                      \
    X(EVP_DigestInit_ex, EVP_DigestInit_ex)                                                                            \
    X(EVP_DigestVerifyFinal, EVP_DigestVerifyFinal)                                                                    \
    X(EVP_VerifyFinal, EVP_VerifyFinal)                                                                                \
    X(EVP_CIPHER_CTX_init, EVP_CIPHER_CTX_reset)                                                                       \
    X(EVP_CIPHER_CTX_new, EVP_CIPHER_CTX_new)                                                                          \
    X(EVP_EncryptInit_ex, EVP_EncryptInit_ex)                                                                          \
    X(EVP_DecryptInit_ex, EVP_DecryptInit_ex)                                                                          \
    X(EVP_aes_256_cbc, EVP_aes_256_cbc)                                                                                \
    X(EVP_aes_128_cbc, EVP_aes_128_cbc)                                                                                \
    X(EVP_EncryptUpdate, EVP_EncryptUpdate)                                                                            \
    X(EVP_DecryptUpdate, EVP_DecryptUpdate)

// Looked up after the required ones; a library without them is still used:
// contexts and keys are then not released, and decryption feeds one extra
// block so that the cipher holds back nothing of the real data.
#define ORV_OPENSSL_OPTIONAL_POINTERS(X)                                                                               \
    X(EVP_CIPHER_CTX_set_padding, EVP_CIPHER_CTX_set_padding)                                                          \
    X(EVP_CIPHER_CTX_free, EVP_CIPHER_CTX_free)                                                                        \
    X(EVP_MD_CTX_free, EVP_MD_CTX_free)                                                                                \
    X(EVP_PKEY_free, EVP_PKEY_free)                                                                                    \
    X(RSA_free, RSA_free)

#define ORV_OPENSSL_DECLARE_POINTER(name, type) extern decltype(&::type) g_OpenSSL_fptr_##name;
ORV_OPENSSL_REQUIRED_POINTERS(ORV_OPENSSL_DECLARE_POINTER)
ORV_OPENSSL_OPTIONAL_POINTERS(ORV_OPENSSL_DECLARE_POINTER)
#undef ORV_OPENSSL_DECLARE_POINTER
