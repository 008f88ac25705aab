// CGlobal: the shared platform functions of the program, static only.
// Each topic is implemented in its own source file (global*.cpp).
#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

class CLogger;

// Process-wide directories and the current program log file.
extern QDir g_logDir;
extern QDir g_legacyInstallDir;
extern QDir g_tempDir;
extern QString g_logFilePath;
extern QDir g_applicationDir;
// The global logger ("Global"); null while there is none.
extern CLogger* g_logger;

class CGlobal
{
public:
    CGlobal() = delete;

    // --- Logging set-up ---
    static void initLogging(const QString& base);
    static bool initDirectories();
    static bool initTempDirectory();
    static void initGlobalLogger(const QString& base);
    static QString chooseLogFile(const QString& directory, const QString& base);
    static void destroyGlobalLogger();
    static void releaseGlobalLogger();

    // --- Console, versions, instance locks ---

    // --- Processes ---

    // --- Files and directories ---

    // --- System facts and the service pid file ---

    // --- Crypto library, AES, hex ---
    // The crypto library is bound at run time (never linked); the bound entry
    // points are the g_OpenSSL_fptr_* pointers of opensslfunctions.h.
    static QStringList libCryptoSearchDirectories();
    static int findLibCrypto(QStringList& candidates);
    static int findLibCrypto(QStringList& candidates, const QStringList& directories);
    static int loadOpenSsl();
    static int loadOpenSsl(const QStringList& directories);

    static bool initAes128Encrypt(const unsigned char* key, struct evp_cipher_ctx_st* context);
    static bool initAes128Decrypt(const unsigned char* key, struct evp_cipher_ctx_st* context);
    static bool initAes256Encrypt(const unsigned char* key, struct evp_cipher_ctx_st* context);
    static bool initAes256Decrypt(const unsigned char* key, struct evp_cipher_ctx_st* context);
    static unsigned char* encryptUpdate(struct evp_cipher_ctx_st* context, const unsigned char* input, int& length);
    static unsigned char* decryptUpdate(struct evp_cipher_ctx_st* context, const unsigned char* input, int& length);

    // Result buffers come from malloc and belong to the caller (free).
    static bool aes128Encrypt(const unsigned char* data, const QByteArray& keyText, unsigned char*& result,
                              quint64& length);
    static bool aes128Decrypt(const unsigned char* data, const QByteArray& keyText, unsigned char*& result,
                              quint64& length);
    static bool aes256Encrypt(const unsigned char* data, const QByteArray& keyText, unsigned char*& result,
                              quint64& length);
    static bool aes256Decrypt(const unsigned char* data, const QByteArray& keyText, unsigned char*& result,
                              quint64& length);

    static int encryptDataToHex(const QString& data, QString& result, const QString& keyText);
    static bool encryptToHex(const QString& data, const QString& keyText, QString& result, bool dataIsHex);
    static bool decryptFromHex(const QString& cipherHex, const QString& keyText, QString& result, bool resultAsHex);

    static int hexDigitValue(char digit);
    static char hexDigit(int value);
    static char* hexEncode(const unsigned char* bytes, quint64& length);
    static unsigned char* hexDecode(const char* text, quint64& length);

    // SHA-512 RSA signature of a component file (SubjectPublicKeyInfo or PKCS#1 key).
    static bool verifyHasSignature(const QString& fileToVerify, const QString& signaturePath,
                                   const QString& publicKeyPath, bool subjectPublicKeyInfo);

    // --- Base64 and masking ---
    // Check value of a masked text; the controller access library uses the same two values.
    static constexpr quint32 kMaskCheckSeed = 5381;
    static constexpr quint32 kMaskCheckFactor = 33;

    static int randomNonZeroByte();
    static int base64EncodeBlock(char* destination, size_t destinationSize, size_t* written,
                                 const unsigned char* source, size_t sourceLength);
    static int base64DecodeBlock(unsigned char* destination, size_t destinationSize, size_t* written,
                                 const unsigned char* source, size_t sourceLength);
    // Results come from malloc and belong to the caller (free).
    static char* base64Encode(const unsigned char* source, size_t sourceLength, const char* prefix);
    static unsigned char* base64Decode(const char* text, size_t textLength, size_t* decodedLength);
    static char* maskString(const char* text);
    static char* unmaskString(const char* masked);

    // --- Staging area and component files ---
    static int selectComponentFile(const QString& directory, QString& fileName, int level);
    static int findSingleVmexe(const QString& directory, QString& fileName);
    static int readDQMVersion(const QString& stagingDirectory, QStringList& versions);
    static bool removeUpdateEngineTempDir(bool useTempPath);
    static void maskUriCredentials(QString& uri);

    // --- Media mounting ---
    static void findCdromDevices(QStringList& drives);
    static int findVirtualMediaDevice(QString& device);
    static int mountVirtualMedia(const QString& devicePath);
    static bool unmountVirtualMedia(const QString& mountedPath);
    static int mountIsoImage(const QString& isoPath, const QString& mountPoint);

    // --- Zip extraction ---
    static int extractZip(const QString& zipPath, const QString& targetDirectory);

    // --- Database ---
};
