// A random session key kept together with a pass phrase under which it is
// exported. Keys travel as lower-case hex text; 0 means success throughout.
#pragma once

#include <QString>

class CCryptoInterface
{
public:
    // Key types.
    static constexpr int kSessionKey = 0;
    static constexpr int kPassPhrase = 1;

    virtual int generateKey(int keyType) = 0;
    virtual int unsupportedOperation() = 0;
    virtual int exportKey(int keyType, QString& result, bool encrypted) = 0;
    virtual int importKey(int keyType, const QString& text, bool encrypted) = 0;
    virtual int encryptData(const QString& data, QString& result) = 0;
    virtual int decryptData(const QString& cipherHex, QString& result) = 0;

    virtual ~CCryptoInterface() = default;
};
