/*
 * Holds a pass phrase and a session key as text, makes or imports them, and encrypts data with the
 * session key. The pass phrase protects the session key when it is exported or imported encrypted,
 * so both sides need the same pass phrase in place first. The key size given at construction sets
 * how many random bytes a new key gets and which form encryptData uses. The int results are 0 for
 * success and nonzero for failure.
 */
#include "crypto/cryptointerfacelinux.h"

#include "orv/fixedpaths.h"
#include "orv/globalcrypto.h"
#include "orv/log.h"
#include "orv/mallocblock.h"

#include <QFile>

CCryptoInterfaceLinux::CCryptoInterfaceLinux() : m_keySize(32) {}

CCryptoInterfaceLinux::CCryptoInterfaceLinux(int keySize) : m_keySize(keySize) {}

// Keys and pass phrases are cleared from memory when they go.
CCryptoInterfaceLinux::~CCryptoInterfaceLinux()
{
    CGlobal::wipeText(m_passPhrase);
    CGlobal::wipeText(m_sessionKey);
}

int CCryptoInterfaceLinux::generateKey(int keyType)
{
    if (keyType != kSessionKey && keyType != kPassPhrase) {
        ORV_LOG_ERROR(QStringLiteral("Key generation of an unknown type [%1] is requested").arg(keyType));
        ORV_LOG_ERROR(QStringLiteral("Failed to generate key"));
        return 1;
    }
    QFile random(QString::fromLatin1(FixedPaths::kRandomDevice));
    if (!random.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        ORV_LOG_ERROR(QStringLiteral("Unable to open /dev/urandom to generate the key"));
        ORV_LOG_ERROR(QStringLiteral("Failed to generate key"));
        return 1;
    }
    CGlobal::SecretBytes bytes;
    // A size of zero or less reads nothing. The isEmpty test below then refuses it; the size
    // comparison alone would accept 0 bytes for a size of 0.
    if (m_keySize > 0)
        bytes.bytes = random.read(m_keySize);
    random.close();
    // A short read would make a weaker key than asked for.
    if (bytes.bytes.isEmpty() || bytes.bytes.size() != m_keySize) {
        ORV_LOG_ERROR(QStringLiteral("Unable to read /dev/urandom"));
        ORV_LOG_ERROR(QStringLiteral("Failed to generate key"));
        return 1;
    }
    CGlobal::SecretBytes hex;
    hex.bytes = bytes.bytes.toHex();
    // Only a complete read gets this far, so a failed generation leaves the old key in place. The
    // stored text is hex, twice the key size: 32 bytes become 64 characters.
    QString& target = keyType == kPassPhrase ? m_passPhrase : m_sessionKey;
    CGlobal::wipeText(target);
    target = QString::fromLatin1(hex.bytes);
    return 0;
}

int CCryptoInterfaceLinux::unsupportedOperation()
{
    return 0;
}

int CCryptoInterfaceLinux::exportKey(int keyType, QString& result, bool encrypted)
{
    // The encrypted flag has no effect on the pass phrase, which is handed out as it is held.
    if (keyType == kPassPhrase) {
        result = m_passPhrase;
        return 0;
    }
    if (keyType != kSessionKey) {
        ORV_LOG_ERROR(QStringLiteral("Export operation of an unknown type [%1] is requested").arg(keyType));
        return 1;
    }
    if (!encrypted) {
        result = m_sessionKey;
        return 0;
    }
    QString cipherHex;
    if (!CGlobal::encryptToHex(m_sessionKey, m_passPhrase, cipherHex, true)) {
        ORV_LOG_ERROR(QStringLiteral("Failed to encrypt the session key"));
        return 1;
    }
    result = cipherHex;
    return 0;
}

int CCryptoInterfaceLinux::importKey(int keyType, const QString& text, bool encrypted)
{
    if (keyType == kPassPhrase) {
        CGlobal::wipeText(m_passPhrase);
        m_passPhrase = text;
        return 0;
    }
    if (keyType != kSessionKey) {
        ORV_LOG_ERROR(QStringLiteral("Import operation of an unknown type [%1] is requested").arg(keyType));
        return 1;
    }
    if (!encrypted) {
        CGlobal::wipeText(m_sessionKey);
        m_sessionKey = text;
        return 0;
    }
    // Decrypts into a local first, so that a wrong pass phrase or damaged text leaves the current
    // session key untouched. The last argument matches the one exportKey passes to encryptToHex.
    QString key;
    if (!CGlobal::decryptFromHex(text, m_passPhrase, key, true)) {
        ORV_LOG_ERROR(QStringLiteral("Failed to decrypt the session key"));
        return 1;
    }
    CGlobal::wipeText(m_sessionKey);
    m_sessionKey = key;
    return 0;
}

int CCryptoInterfaceLinux::encryptData(const QString& data, QString& result)
{
    // On failure this form empties the caller's result, while the 32-byte form below leaves it as
    // it was. Sizes other than 16 and 32 can generate a key but are refused here.
    if (m_keySize == 16) {
        QString cipherHex;
        const int rc = CGlobal::encryptDataToHex(data, cipherHex, m_sessionKey);
        result = rc == 0 ? cipherHex : QString();
        return rc;
    }
    if (m_keySize == 32) {
        QString cipherHex;
        if (!CGlobal::encryptToHex(data, m_sessionKey, cipherHex, false))
            return 1;
        result = cipherHex;
        return 0;
    }
    ORV_LOG_ERROR(QStringLiteral("Key Size [%1] is not supported").arg(m_keySize));
    return 1;
}

// Reads the AES-256 form whatever the key size; only 32-byte session keys
// are ever used for it.
int CCryptoInterfaceLinux::decryptData(const QString& cipherHex, QString& result)
{
    // Straight into the caller's text: no second copy of the clear text.
    return CGlobal::decryptFromHex(cipherHex, m_sessionKey, result, false) ? 0 : 1;
}
