// The session-key interface over CGlobal's AES forms: 16-byte keys select
// the AES-128 form, 32-byte keys the AES-256 form.
#pragma once

#include "crypto/cryptointerface.h"

class CCryptoInterfaceLinux : public CCryptoInterface
{
public:
    CCryptoInterfaceLinux();
    explicit CCryptoInterfaceLinux(int keySize);
    ~CCryptoInterfaceLinux() override;

    int generateKey(int keyType) override;
    int unsupportedOperation() override;
    int exportKey(int keyType, QString& result, bool encrypted) override;
    int importKey(int keyType, const QString& text, bool encrypted) override;
    int encryptData(const QString& data, QString& result) override;
    int decryptData(const QString& cipherHex, QString& result) override;

private:
    QString m_passPhrase;
    QString m_sessionKey;
    int m_keySize;
};
