// CGlobal: The run-time bound crypto library, AES, hex text and signatures.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct evp_cipher_ctx_st;

namespace CGlobal {

// The crypto library is bound at run time (never linked); the bound entry
// points are the g_OpenSSL_fptr_* pointers of opensslfunctions.h.
QStringList libCryptoSearchDirectories();
int findLibCrypto(QStringList& candidates);
int findLibCrypto(QStringList& candidates, const QStringList& directories);
int loadOpenSsl();
int loadOpenSsl(const QStringList& directories);

bool initAes128Encrypt(const unsigned char* key, struct evp_cipher_ctx_st* context);
bool initAes128Decrypt(const unsigned char* key, struct evp_cipher_ctx_st* context);
bool initAes256Encrypt(const unsigned char* key, struct evp_cipher_ctx_st* context);
bool initAes256Decrypt(const unsigned char* key, struct evp_cipher_ctx_st* context);
unsigned char* encryptUpdate(struct evp_cipher_ctx_st* context, const unsigned char* input, int& length);
unsigned char* decryptUpdate(struct evp_cipher_ctx_st* context, const unsigned char* input, int& length);

// Result buffers come from malloc and belong to the caller (free).
bool aes128Encrypt(const unsigned char* data, const QByteArray& keyText, unsigned char*& result, quint64& length);
bool aes128Decrypt(const unsigned char* data, const QByteArray& keyText, unsigned char*& result, quint64& length);
bool aes256Encrypt(const unsigned char* data, const QByteArray& keyText, unsigned char*& result, quint64& length);
bool aes256Decrypt(const unsigned char* data, const QByteArray& keyText, unsigned char*& result, quint64& length);

int encryptDataToHex(const QString& data, QString& result, const QString& keyText);
bool encryptToHex(const QString& data, const QString& keyText, QString& result, bool dataIsHex);
bool decryptFromHex(const QString& cipherHex, const QString& keyText, QString& result, bool resultAsHex);

int hexDigitValue(char digit);
char hexDigit(int value);
char* hexEncode(const unsigned char* bytes, quint64& length);
unsigned char* hexDecode(const char* text, quint64& length);

// SHA-512 RSA signature of a component file (SubjectPublicKeyInfo or PKCS#1 key).
bool verifyHasSignature(const QString& fileToVerify, const QString& signaturePath, const QString& publicKeyPath,
                        bool subjectPublicKeyInfo);

}  // namespace CGlobal
