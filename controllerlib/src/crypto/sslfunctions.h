// Entry points of the system's TLS library (and, through it, its crypto
// library), bound at run time. The library headers give the types only:
// nothing here links against them.
#pragma once

#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <QString>
#include <QStringList>

#include <string>

// Names of the older library line that the current headers turn into macros
// or no longer declare: their own signatures, for the pointer types.
#undef EVP_MD_CTX_create
#undef EVP_MD_CTX_destroy
#undef EVP_CIPHER_CTX_init
#undef EVP_CIPHER_CTX_cleanup
#undef OPENSSL_add_all_algorithms_conf
#undef OPENSSL_add_all_algorithms_noconf
#undef SSLeay_version
#undef SSL_library_init
#undef SSL_load_error_strings
#undef SSLv23_client_method

namespace zqsrv {
namespace crypto {
namespace legacy {
// The functions in this namespace are declared but not defined here. The table uses them only
// inside decltype, which needs no definition, so nothing has to be linked. Calling one directly
// would leave an unresolved symbol. The run-time lookup uses the plain name from the list, without
// the namespace. Each signature must match the real C function by hand, because the compiler
// cannot check an address that comes from dlsym.
EVP_MD_CTX* EVP_MD_CTX_create(void);
// Counts only together with EVP_MD_CTX_create: checkTable() accepts the two as a pair in place of
// EVP_MD_CTX_new and EVP_MD_CTX_free. FreeDigestContext() comes to it only when that newer pair is
// incomplete. A library that offers both pairs is therefore used through new and free, and these
// two pointers stay bound but idle in the digest helpers.
void EVP_MD_CTX_destroy(EVP_MD_CTX*);
// Sets up storage that the caller supplies, unlike HMAC_CTX_new, which allocates its own. It
// returns nothing, so a failure can only be seen in the allocation before it. NewHmacContext()
// hands it a zeroed block of kHmacBlockSize bytes. That size has to cover the context of whichever
// older library is loaded, because the library writes there by its own layout and not by the
// current headers.
void HMAC_CTX_init(HMAC_CTX*);
// Releases what the context holds but not the block around it, so FreeHmacContext() still has to
// free that block itself. This is the difference from HMAC_CTX_free, which takes the whole object
// and after which the helper returns at once. Mixing the two would either leak the block or free
// it twice.
void HMAC_CTX_cleanup(HMAC_CTX*);
// Works on storage from the caller, as HMAC_CTX_init does. This header has no helper that hides
// the choice for cipher contexts, as it has for digest and HMAC contexts. Code that takes the
// pointers from the table must pick the family itself: checkTable() promises a full new and free
// pair or a full init and cleanup pair, not both.
void EVP_CIPHER_CTX_init(EVP_CIPHER_CTX*);
// Returns int where the digest and HMAC counterparts return void, and decltype carries that into
// the pointer type, so a caller can test the result. The list also has EVP_CIPHER_CTX_reset as an
// optional entry, but checkTable() does not count it as a substitute: a library with init and
// reset and without new, free and cleanup is refused.
int EVP_CIPHER_CTX_cleanup(EVP_CIPHER_CTX*);
// The first choice of initialiseLibrary() for registering algorithms. When it is bound, neither
// the noconf form nor the registration by hand is run. It is tried whichever initialiser ran
// before it, and after OPENSSL_config if that is bound. When neither this nor a fallback is
// present, loading still succeeds, since checkTable() demands none of them.
void OPENSSL_add_all_algorithms_conf(void);
// Used only when the conf form is missing, so a library that exports both never gets this call. It
// registers the full set of algorithms, whereas the branch after it adds only the five ciphers and
// five digests named there. The order of the two entries in the list has no effect on the choice,
// which is made in initialiseLibrary().
void OPENSSL_add_all_algorithms_noconf(void);
// Takes a selector for the text wanted; LoadOpenSSL() passes 0, which gives the version line for
// the log. It is asked only when OpenSSL_version is not bound. With neither of them the log line
// is left out and loading goes on, because the version is only reported: the choice between older
// and newer functions rests on which symbols were found, not on a version number.
const char* SSLeay_version(int);
// Has to be bound together with SSL_load_error_strings to stand in for OPENSSL_init_ssl. If only
// this one is found and OPENSSL_init_ssl is not, checkTable() refuses the library.
// initialiseLibrary() calls it first and does not look at the int it returns. When
// OPENSSL_init_ssl is bound this pointer is not called there, even if the library also exports it.
int SSL_library_init(void);
// Loads the texts behind the error codes. Without them ERR_error_string_n can still format a code,
// but LogOpenSSLError() would write bare numbers in place of readable reasons. On the newer path
// the two string flags given to OPENSSL_init_ssl do the same work, which is why this call appears
// only in the older branch.
void SSL_load_error_strings(void);
// Has the same type as TLS_client_method, so a caller can choose between the two pointers in one
// expression and pass the result to SSL_CTX_new. LoadOpenSSL() does not merge them as it does the
// size and peer certificate functions: either may be null, and the caller must test. The method
// object belongs to the library and is not freed.
const SSL_METHOD* SSLv23_client_method(void);
}  // namespace legacy

// X(Required or Optional, symbol name, symbol that gives the type). Three
// required facilities go by two names (EVP_MD_size / EVP_MD_get_size,
// EVP_PKEY_size / EVP_PKEY_get_size, SSL_get_peer_certificate /
// SSL_get1_peer_certificate): both are optional and one must be there.
#define ZQ_SSL_FUNCTIONS(X)                                                                                            \
    X(Required, RAND_bytes, ::RAND_bytes)                                                                              \
    X(Required, BIO_s_mem, ::BIO_s_mem)                                                                                \
    X(Required, BIO_f_buffer, ::BIO_f_buffer)                                                                          \
    X(Required, BIO_new, ::BIO_new)                                                                                    \
    X(Required, BIO_push, ::BIO_push)                                                                                  \
    X(Required, BIO_new_mem_buf, ::BIO_new_mem_buf)                                                                    \
    X(Required, BIO_new_connect, ::BIO_new_connect)                                                                    \
    X(Required, BIO_new_ssl_connect, ::BIO_new_ssl_connect)                                                            \
    X(Required, BIO_ssl_shutdown, ::BIO_ssl_shutdown)                                                                  \
    X(Required, BIO_ctrl, ::BIO_ctrl)                                                                                  \
    X(Required, BIO_read, ::BIO_read)                                                                                  \
    X(Required, BIO_write, ::BIO_write)                                                                                \
    X(Required, BIO_gets, ::BIO_gets)                                                                                  \
    X(Required, BIO_puts, ::BIO_puts)                                                                                  \
    X(Required, BIO_free, ::BIO_free)                                                                                  \
    X(Required, BIO_free_all, ::BIO_free_all)                                                                          \
    X(Optional, EVP_MD_size, ::EVP_MD_size)                                                                            \
    X(Required, EVP_DigestVerifyInit, ::EVP_DigestVerifyInit)                                                          \
    X(Required, EVP_DigestUpdate, ::EVP_DigestUpdate)                                                                  \
    X(Required, EVP_DigestVerifyFinal, ::EVP_DigestVerifyFinal)                                                        \
    X(Required, EVP_DigestInit_ex, ::EVP_DigestInit_ex)                                                                \
    X(Required, EVP_DigestFinal_ex, ::EVP_DigestFinal_ex)                                                              \
    X(Required, EVP_md5, ::EVP_md5)                                                                                    \
    X(Required, EVP_sha1, ::EVP_sha1)                                                                                  \
    X(Required, EVP_sha256, ::EVP_sha256)                                                                              \
    X(Required, EVP_sha384, ::EVP_sha384)                                                                              \
    X(Required, EVP_sha512, ::EVP_sha512)                                                                              \
    X(Required, HMAC_Init_ex, ::HMAC_Init_ex)                                                                          \
    X(Required, HMAC_Update, ::HMAC_Update)                                                                            \
    X(Required, HMAC_Final, ::HMAC_Final)                                                                              \
    X(Required, EVP_CIPHER_CTX_ctrl, ::EVP_CIPHER_CTX_ctrl)                                                            \
    X(Required, EVP_CipherInit_ex, ::EVP_CipherInit_ex)                                                                \
    X(Required, EVP_CipherUpdate, ::EVP_CipherUpdate)                                                                  \
    X(Required, EVP_CipherFinal_ex, ::EVP_CipherFinal_ex)                                                              \
    X(Required, EVP_des_cbc, ::EVP_des_cbc)                                                                            \
    X(Required, EVP_des_ede_cbc, ::EVP_des_ede_cbc)                                                                    \
    X(Required, EVP_des_ede3_cbc, ::EVP_des_ede3_cbc)                                                                  \
    X(Required, EVP_aes_256_cbc, ::EVP_aes_256_cbc)                                                                    \
    X(Required, EVP_aes_256_gcm, ::EVP_aes_256_gcm)                                                                    \
    X(Required, PEM_read_bio_X509, ::PEM_read_bio_X509)                                                                \
    X(Required, d2i_X509, ::d2i_X509)                                                                                  \
    X(Required, i2d_X509, ::i2d_X509)                                                                                  \
    X(Required, X509_get_pubkey, ::X509_get_pubkey)                                                                    \
    X(Required, X509_free, ::X509_free)                                                                                \
    X(Required, PEM_read_bio_PrivateKey, ::PEM_read_bio_PrivateKey)                                                    \
    X(Required, d2i_PKCS8PrivateKey_bio, ::d2i_PKCS8PrivateKey_bio)                                                    \
    X(Required, d2i_PKCS12_bio, ::d2i_PKCS12_bio)                                                                      \
    X(Required, PKCS12_parse, ::PKCS12_parse)                                                                          \
    X(Required, PKCS12_free, ::PKCS12_free)                                                                            \
    X(Required, EVP_PKEY_CTX_new, ::EVP_PKEY_CTX_new)                                                                  \
    X(Required, EVP_PKEY_CTX_free, ::EVP_PKEY_CTX_free)                                                                \
    X(Required, EVP_PKEY_free, ::EVP_PKEY_free)                                                                        \
    X(Required, EVP_PKEY_CTX_ctrl, ::EVP_PKEY_CTX_ctrl)                                                                \
    X(Optional, EVP_PKEY_size, ::EVP_PKEY_size)                                                                        \
    X(Required, EVP_PKEY_get1_RSA, ::EVP_PKEY_get1_RSA)                                                                \
    X(Required, EVP_PKEY_get1_EC_KEY, ::EVP_PKEY_get1_EC_KEY)                                                          \
    X(Required, EVP_PKEY_encrypt_init, ::EVP_PKEY_encrypt_init)                                                        \
    X(Required, EVP_PKEY_encrypt, ::EVP_PKEY_encrypt)                                                                  \
    X(Required, EVP_PKEY_decrypt_init, ::EVP_PKEY_decrypt_init)                                                        \
    X(Required, EVP_PKEY_decrypt, ::EVP_PKEY_decrypt)                                                                  \
    X(Required, EVP_PKEY_sign_init, ::EVP_PKEY_sign_init)                                                              \
    X(Required, EVP_PKEY_sign, ::EVP_PKEY_sign)                                                                        \
    X(Required, EVP_PKEY_verify_init, ::EVP_PKEY_verify_init)                                                          \
    X(Required, EVP_PKEY_verify, ::EVP_PKEY_verify)                                                                    \
    X(Required, RSA_free, ::RSA_free)                                                                                  \
    X(Required, RSA_size, ::RSA_size)                                                                                  \
    X(Required, EC_KEY_new_by_curve_name, ::EC_KEY_new_by_curve_name)                                                  \
    X(Required, EC_KEY_free, ::EC_KEY_free)                                                                            \
    X(Required, EC_KEY_get0_group, ::EC_KEY_get0_group)                                                                \
    X(Required, EC_KEY_get0_public_key, ::EC_KEY_get0_public_key)                                                      \
    X(Required, EC_KEY_generate_key, ::EC_KEY_generate_key)                                                            \
    X(Required, EC_POINT_new, ::EC_POINT_new)                                                                          \
    X(Required, EC_POINT_free, ::EC_POINT_free)                                                                        \
    X(Required, EC_POINT_oct2point, ::EC_POINT_oct2point)                                                              \
    X(Required, EC_POINT_point2oct, ::EC_POINT_point2oct)                                                              \
    X(Required, EC_GROUP_get_degree, ::EC_GROUP_get_degree)                                                            \
    X(Required, EC_GROUP_get_curve_name, ::EC_GROUP_get_curve_name)                                                    \
    X(Required, ECDH_compute_key, ::ECDH_compute_key)                                                                  \
    X(Required, ERR_get_error, ::ERR_get_error)                                                                        \
    X(Required, ERR_error_string_n, ::ERR_error_string_n)                                                              \
    X(Required, SSL_CTX_new, ::SSL_CTX_new)                                                                            \
    X(Required, SSL_CTX_ctrl, ::SSL_CTX_ctrl)                                                                          \
    X(Required, SSL_CTX_set_cipher_list, ::SSL_CTX_set_cipher_list)                                                    \
    X(Required, SSL_CTX_set_verify, ::SSL_CTX_set_verify)                                                              \
    X(Required, SSL_CTX_set_verify_depth, ::SSL_CTX_set_verify_depth)                                                  \
    X(Required, SSL_CTX_free, ::SSL_CTX_free)                                                                          \
    X(Required, SSL_new, ::SSL_new)                                                                                    \
    X(Required, SSL_get_error, ::SSL_get_error)                                                                        \
    X(Required, SSL_ctrl, ::SSL_ctrl)                                                                                  \
    X(Required, SSL_use_certificate, ::SSL_use_certificate)                                                            \
    X(Required, SSL_use_PrivateKey, ::SSL_use_PrivateKey)                                                              \
    X(Required, SSL_connect, ::SSL_connect)                                                                            \
    X(Optional, SSL_get_peer_certificate, ::SSL_get_peer_certificate)                                                  \
    X(Required, SSL_get_verify_result, ::SSL_get_verify_result)                                                        \
    X(Required, SSL_read, ::SSL_read)                                                                                  \
    X(Required, SSL_write, ::SSL_write)                                                                                \
    X(Required, SSL_shutdown, ::SSL_shutdown)                                                                          \
    X(Required, SSL_set_connect_state, ::SSL_set_connect_state)                                                        \
    X(Required, SSL_free, ::SSL_free)                                                                                  \
    X(Required, SSL_set_fd, ::SSL_set_fd)                                                                              \
    X(Required, SSL_get1_session, ::SSL_get1_session)                                                                  \
    X(Required, SSL_set_session, ::SSL_set_session)                                                                    \
    X(Required, SSL_SESSION_free, ::SSL_SESSION_free)                                                                  \
    X(Optional, EVP_MD_CTX_create, legacy::EVP_MD_CTX_create)                                                          \
    X(Optional, EVP_MD_CTX_destroy, legacy::EVP_MD_CTX_destroy)                                                        \
    X(Optional, EVP_MD_CTX_new, ::EVP_MD_CTX_new)                                                                      \
    X(Optional, EVP_MD_CTX_free, ::EVP_MD_CTX_free)                                                                    \
    X(Optional, HMAC_CTX_init, legacy::HMAC_CTX_init)                                                                  \
    X(Optional, HMAC_CTX_cleanup, legacy::HMAC_CTX_cleanup)                                                            \
    X(Optional, HMAC_CTX_new, ::HMAC_CTX_new)                                                                          \
    X(Optional, HMAC_CTX_free, ::HMAC_CTX_free)                                                                        \
    X(Optional, EVP_CIPHER_CTX_init, legacy::EVP_CIPHER_CTX_init)                                                      \
    X(Optional, EVP_CIPHER_CTX_cleanup, legacy::EVP_CIPHER_CTX_cleanup)                                                \
    X(Optional, EVP_CIPHER_CTX_new, ::EVP_CIPHER_CTX_new)                                                              \
    X(Optional, EVP_CIPHER_CTX_free, ::EVP_CIPHER_CTX_free)                                                            \
    X(Optional, EVP_CIPHER_CTX_reset, ::EVP_CIPHER_CTX_reset)                                                          \
    X(Optional, X509_get_signature_nid, ::X509_get_signature_nid)                                                      \
    X(Optional, X509_check_private_key, ::X509_check_private_key)                                                      \
    X(Optional, X509_get_issuer_name, ::X509_get_issuer_name)                                                          \
    X(Optional, X509_get_subject_name, ::X509_get_subject_name)                                                        \
    X(Optional, X509_NAME_print_ex, ::X509_NAME_print_ex)                                                              \
    X(Optional, X509_VERIFY_PARAM_new, ::X509_VERIFY_PARAM_new)                                                        \
    X(Optional, X509_VERIFY_PARAM_set_flags, ::X509_VERIFY_PARAM_set_flags)                                            \
    X(Optional, X509_VERIFY_PARAM_set_purpose, ::X509_VERIFY_PARAM_set_purpose)                                        \
    X(Optional, X509_VERIFY_PARAM_set1_host, ::X509_VERIFY_PARAM_set1_host)                                            \
    X(Optional, X509_VERIFY_PARAM_free, ::X509_VERIFY_PARAM_free)                                                      \
    X(Optional, X509_STORE_new, ::X509_STORE_new)                                                                      \
    X(Optional, X509_STORE_load_locations, ::X509_STORE_load_locations)                                                \
    X(Optional, X509_STORE_set_default_paths, ::X509_STORE_set_default_paths)                                          \
    X(Optional, X509_STORE_set1_param, ::X509_STORE_set1_param)                                                        \
    X(Optional, X509_STORE_free, ::X509_STORE_free)                                                                    \
    X(Optional, X509_STORE_CTX_new, ::X509_STORE_CTX_new)                                                              \
    X(Optional, X509_STORE_CTX_init, ::X509_STORE_CTX_init)                                                            \
    X(Optional, X509_STORE_CTX_set0_param, ::X509_STORE_CTX_set0_param)                                                \
    X(Optional, X509_verify_cert, ::X509_verify_cert)                                                                  \
    X(Optional, X509_STORE_CTX_get_error, ::X509_STORE_CTX_get_error)                                                  \
    X(Optional, X509_STORE_CTX_get_error_depth, ::X509_STORE_CTX_get_error_depth)                                      \
    X(Optional, X509_STORE_CTX_get_current_cert, ::X509_STORE_CTX_get_current_cert)                                    \
    X(Optional, X509_STORE_CTX_free, ::X509_STORE_CTX_free)                                                            \
    X(Optional, X509_verify_cert_error_string, ::X509_verify_cert_error_string)                                        \
    X(Optional, OPENSSL_add_all_algorithms_conf, legacy::OPENSSL_add_all_algorithms_conf)                              \
    X(Optional, OPENSSL_add_all_algorithms_noconf, legacy::OPENSSL_add_all_algorithms_noconf)                          \
    X(Optional, EVP_add_cipher, ::EVP_add_cipher)                                                                      \
    X(Optional, EVP_add_digest, ::EVP_add_digest)                                                                      \
    X(Optional, SSLeay_version, legacy::SSLeay_version)                                                                \
    X(Optional, OpenSSL_version, ::OpenSSL_version)                                                                    \
    X(Optional, OPENSSL_init_ssl, ::OPENSSL_init_ssl)                                                                  \
    X(Optional, OPENSSL_config, ::OPENSSL_config)                                                                      \
    X(Optional, SSL_library_init, legacy::SSL_library_init)                                                            \
    X(Optional, SSL_load_error_strings, legacy::SSL_load_error_strings)                                                \
    X(Optional, SSLv23_client_method, legacy::SSLv23_client_method)                                                    \
    X(Optional, TLS_client_method, ::TLS_client_method)                                                                \
    X(Optional, EVP_MD_get_size, ::EVP_MD_get_size)                                                                    \
    X(Optional, EVP_PKEY_get_size, ::EVP_PKEY_get_size)                                                                \
    X(Optional, SSL_get1_peer_certificate, ::SSL_get1_peer_certificate)                                                \
    X(Optional, SSL_CTX_set_default_verify_paths, ::SSL_CTX_set_default_verify_paths)                                  \
    X(Optional, SSL_CTX_load_verify_locations, ::SSL_CTX_load_verify_locations)                                        \
    X(Optional, SSL_get0_param, ::SSL_get0_param)                                                                      \
    X(Optional, X509_VERIFY_PARAM_set1_ip_asc, ::X509_VERIFY_PARAM_set1_ip_asc)                                        \
    X(Optional, X509_VERIFY_PARAM_set_hostflags, ::X509_VERIFY_PARAM_set_hostflags)                                    \
    X(Optional, SSL_CTX_set_options, ::SSL_CTX_set_options)                                                            \
    X(Optional, SSL_SESSION_is_resumable, ::SSL_SESSION_is_resumable)                                                  \
    X(Optional, SSL_CTX_get_cert_store, ::SSL_CTX_get_cert_store)                                                      \
    X(Optional, X509_STORE_add_lookup, ::X509_STORE_add_lookup)                                                        \
    X(Optional, X509_STORE_add_cert, ::X509_STORE_add_cert)                                                            \
    X(Optional, X509_STORE_lock, ::X509_STORE_lock)                                                                    \
    X(Optional, X509_STORE_unlock, ::X509_STORE_unlock)                                                                \
    X(Optional, X509_STORE_get0_objects, ::X509_STORE_get0_objects)                                                    \
    X(Optional, X509_OBJECT_retrieve_by_subject, ::X509_OBJECT_retrieve_by_subject)                                    \
    X(Optional, X509_OBJECT_get0_X509, ::X509_OBJECT_get0_X509)                                                        \
    X(Optional, X509_OBJECT_set1_X509, ::X509_OBJECT_set1_X509)                                                        \
    X(Optional, X509_LOOKUP_hash_dir, ::X509_LOOKUP_hash_dir)                                                          \
    X(Optional, X509_LOOKUP_store, ::X509_LOOKUP_store)                                                                \
    X(Optional, X509_LOOKUP_ctrl, ::X509_LOOKUP_ctrl)                                                                  \
    X(Optional, X509_LOOKUP_meth_new, ::X509_LOOKUP_meth_new)                                                          \
    X(Optional, X509_LOOKUP_meth_set_get_by_subject, ::X509_LOOKUP_meth_set_get_by_subject)                            \
    X(Optional, X509_LOOKUP_meth_set_free, ::X509_LOOKUP_meth_set_free)                                                \
    X(Optional, X509_LOOKUP_set_method_data, ::X509_LOOKUP_set_method_data)                                            \
    X(Optional, X509_LOOKUP_get_method_data, ::X509_LOOKUP_get_method_data)                                            \
    X(Optional, X509_LOOKUP_get_store, ::X509_LOOKUP_get_store)                                                        \
    X(Optional, X509_load_cert_crl_file, ::X509_load_cert_crl_file)                                                    \
    X(Optional, X509_get_default_cert_file_env, ::X509_get_default_cert_file_env)                                      \
    X(Optional, X509_get_default_cert_file, ::X509_get_default_cert_file)                                              \
    X(Optional, d2i_X509_NAME, ::d2i_X509_NAME)                                                                        \
    X(Optional, X509_NAME_free, ::X509_NAME_free)                                                                      \
    X(Optional, X509_NAME_hash_ex, ::X509_NAME_hash_ex)                                                                \
    X(Optional, X509_NAME_cmp, ::X509_NAME_cmp)                                                                        \
    X(Optional, PEM_read_bio, ::PEM_read_bio)                                                                          \
    X(Optional, CRYPTO_free, ::CRYPTO_free)                                                                            \
    X(Optional, ERR_peek_last_error, ::ERR_peek_last_error)                                                            \
    X(Optional, ERR_set_mark, ::ERR_set_mark)                                                                          \
    X(Optional, ERR_pop_to_mark, ::ERR_pop_to_mark)

// One library's table: each library keeps its own.
struct SslFunctions {
// The name is joined with ##, so it is not macro-expanded and the member keeps the name as listed.
// The type argument is expanded: where the headers turn an older name into a macro for a newer
// one, the newer declaration supplies the signature. The p_ prefix keeps members clear of macros
// with the library's own names. decltype does not evaluate its operand, so taking the address here
// creates no link dependency.
#define ZQ_SSL_MEMBER(flag, name, type) decltype(&type) p_##name = nullptr;  // NOLINT(bugprone-macro-parentheses)
    // One list yields the members here, the lookups in LoadOpenSSL() and the test in checkTable(),
    // so a new entry takes part in all three at once. The null defaults make SslFunctions{} an
    // empty table, which LoadOpenSSL() uses both to start and to undo a failure. Test an Optional
    // member before calling it; a Required one is bound in any table that loaded. Adding a
    // Required entry makes libraries without that symbol fail to load.
    ZQ_SSL_FUNCTIONS(ZQ_SSL_MEMBER)
#undef ZQ_SSL_MEMBER
    void* handle = nullptr;
    // The candidate that was opened, as findLibrary() listed it. It is set together with the
    // handle at the end of a successful load and is empty before that and after a failure. The
    // struct has no destructor, so letting a table go does not close its library, and a copy
    // shares the same handle. Pointers taken from a table are usable only while that library stays
    // open.
    QString path;
};

// Finds libssl in the directories (newest first), takes the first file that
// resolves RAND_bytes, binds the table and initialises the library. Messages
// go to the debug log. False with an empty table on failure.
bool LoadOpenSSL(SslFunctions& table, const QStringList& directories);
// The same over the system's library directories.
bool LoadOpenSSL();

// The module's table, filled by the first Initialize(); null pointers while
// the module is not ready.
const SslFunctions& Ssl();
// Not a plain query: the first call runs Initialize(), which searches for, loads and initialises
// the library, so it can take time and hold up other threads. After a failed start it returns
// false each time, and each call writes an error to the log. Call it before using Ssl() or the
// context helpers, which do not start the module themselves.
bool IsReady();

// The library's digest for the SHA codes (plain or HMAC variant), else null.
const EVP_MD* GetDigest(uint32_t code);

// Helpers over the older and newer context functions.
EVP_MD_CTX* NewDigestContext();
// Null is accepted and does nothing, so cleanup code needs no test of its own. Give it only
// contexts from NewDigestContext(), and only once: the release function is chosen from the
// module's table, so a context made through another library's table would go to the wrong library.
void FreeDigestContext(EVP_MD_CTX* context);
// Gives null when the module is not ready or when memory runs out, so test the result. The context
// has no key or digest yet; HMAC_Init_ex must set them before any data is added. The caller owns
// it and must return it through FreeHmacContext(), because on the older path the block comes from
// calloc and no library function would free it.
HMAC_CTX* NewHmacContext();
// Null does nothing. On the older path it zeroes kHmacBlockSize bytes and then calls free, so the
// pointer must be a block from NewHmacContext(). A context on the stack or inside another object
// would have its surroundings overwritten and would then be passed to free. On the newer path the
// library's own HMAC_CTX_free does all the work.
void FreeHmacContext(HMAC_CTX* context);

// A certificate name on one line (RFC 2253 escaping, ", " between the
// fields); empty when the library cannot print it.
std::string NameText(X509_NAME* name);

// Writes the library's pending errors, or a verification failure, to the debug log.
void LogOpenSSLError(const char* function);
// Call it after a failed verification and before the store context is freed or used again, because
// error and depth are read from that context. The function argument is only the prefix of the log
// line. Unlike LogOpenSSLError(), it does not touch the thread's error queue, so entries waiting
// there remain for a later call.
void LogVerifyError(X509_STORE_CTX* context, const char* function);

}  // namespace crypto
}  // namespace zqsrv
