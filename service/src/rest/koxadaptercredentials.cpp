// The stored controller credentials: a user name and password, or a login
// certificate with its key's pass phrase, in the one CORVVmoDetails row. The
// password and the pass phrase of the key are encrypted under an AES key
// that lives in the key file, itself encrypted under a pass phrase kept in
// the row: both the file and the database are needed to decrypt.
//
// Keys are made only for a first store (no key file, or no row); otherwise
// the stored keys serve, so that what the row already holds stays readable.
// A first store writes the key file beside its place and renames it in
// only after the row holds the new pass phrase, so that a failure at any
// step leaves the earlier state loadable.
#include "crypto/cryptointerfacelinux.h"
#include "orv/globalfiles.h"
#include "orv/log.h"
#include "orv/mallocblock.h"
#include "orv/privatefile.h"
#include "orv/vmodetailsrow.h"
#include "rest/koxadapter.h"
#include "rest/redfishlib.h"

#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <memory>
#include <utility>

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;
using Members = QHash<QString, QString>;
using orvdetails::LookupStatus;

const QString kPassphrase = QStringLiteral("passphrase");
const QString kUserName = QStringLiteral("username");
const QString kPassword = QStringLiteral("password");
const QString kCertificatePath = QStringLiteral("certificatepath");
const QString kPrivateKeyPath = QStringLiteral("privatekeypath");
const QString kPrivateKeyPassword = QStringLiteral("privatekeypassword");
const QStringList kStoredTexts = {kPassphrase,      kUserName,       kPassword,
                                  kCertificatePath, kPrivateKeyPath, kPrivateKeyPassword};

constexpr int kKeySize = 32;

// A clear text wiped when it goes.
struct SecretText {
    QString text;
    SecretText() = default;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { CGlobal::wipeText(text); }
};

QString stored(const HSharedPtr& record, const QString& member)
{
    bool ok = false;
    return record->getString(member, ok);
}

// The adapter's REST lock for a scope, when it can be had.
class KeyStoreLock
{
public:
    explicit KeyStoreLock(CKOXAdapter& adapter) : m_adapter(adapter), m_held(adapter.lock() == 0) {}
    ~KeyStoreLock()
    {
        if (m_held)
            m_adapter.unlock();
    }
    KeyStoreLock(const KeyStoreLock&) = delete;
    KeyStoreLock& operator=(const KeyStoreLock&) = delete;
    bool held() const { return m_held; }

private:
    CKOXAdapter& m_adapter;
    bool m_held;
};

enum class KeyFile { Missing, Unreadable, Present };

// The key file's text; Missing also for an empty file, which holds no key.
KeyFile readKeyFile(const QString& path, QString& text)
{
    text.clear();
    // A link is read through (a dangling one holds nothing); it is never
    // written through.
    if (!QFileInfo::exists(path))
        return KeyFile::Missing;
    if (!CGlobal::readFileText(text, path))
        return KeyFile::Unreadable;
    text = text.trimmed();
    return text.isEmpty() ? KeyFile::Missing : KeyFile::Present;
}

enum class KeyStatus {
    Loaded,
    NoRecord,
    NoKeyFile,
    Unknown,  // the row or the key file could not be read: the keys may be fine
    Broken,  // the stored pass phrase does not open the key file
};

struct StoredKeys {
    KeyStatus status = KeyStatus::Unknown;
    int result = 1;
    std::unique_ptr<CCryptoInterface> crypto;
    HSharedPtr record;
};

// The stored keys, in the order and with the messages of a load; quiet
// leaves out the messages for what a first store expects to miss.
StoredKeys readStoredKeys(const QString& keyFilePath, bool quiet)
{
    StoredKeys keys;
    const orvdetails::LocalVmoLookup row = orvdetails::findLocalVmo();
    if (row.status == LookupStatus::Failed) {
        ORV_LOG_ERROR(QStringLiteral("Unable to read the stored Vmo credentials from DB"));
        return keys;
    }
    if (row.status == LookupStatus::Absent) {
        keys.status = KeyStatus::NoRecord;
        return keys;
    }
    keys.record = row.record;
    auto crypto = std::make_unique<CCryptoInterfaceLinux>(kKeySize);
    {
        SecretText passphrase;
        passphrase.text = stored(keys.record, kPassphrase);
        keys.result = crypto->importKey(CCryptoInterface::kPassPhrase, passphrase.text, false);
    }
    if (keys.result != 0) {
        ORV_LOG_ERROR(QStringLiteral("Failed to import passphrase key"));
        keys.status = KeyStatus::Broken;
        return keys;
    }
    SecretText keyText;
    const KeyFile file = readKeyFile(keyFilePath, keyText.text);
    if (file != KeyFile::Present) {
        if (!quiet || file == KeyFile::Unreadable)
            ORV_LOG_ERROR(QStringLiteral("Failed to read from AES file"));
        keys.status = file == KeyFile::Missing ? KeyStatus::NoKeyFile : KeyStatus::Unknown;
        keys.result = 1;
        return keys;
    }
    keys.result = crypto->importKey(CCryptoInterface::kSessionKey, keyText.text, true);
    if (keys.result != 0) {
        ORV_LOG_ERROR(QStringLiteral("Failed to import session key"));
        keys.status = KeyStatus::Broken;
        return keys;
    }
    keys.status = KeyStatus::Loaded;
    keys.crypto = std::move(crypto);
    return keys;
}

// The row as it was, for putting it back; null when there was none.
struct RowBefore {
    bool existed = false;
    Members texts;
};

// The given values on the one row (empty ones leave the member as it is),
// and the provider type when it is not 0; the row is made with the class
// defaults when there is none. `before`, when given, receives the row as it
// was. 0, or 1 when the row cannot be read or written.
int writeDetails(const Members& values, int providerType, const QString& foundMessage, const QString& newMessage,
                 RowBefore* before = nullptr)
{
    const orvdetails::LocalVmoLookup row = orvdetails::findLocalVmo();
    if (row.status == LookupStatus::Failed) {
        ORV_LOG_ERROR(QStringLiteral("Unable to read the stored Vmo credentials from DB"));
        return 1;
    }
    const bool found = row.status == LookupStatus::Found;
    ORV_LOG_INFO(found ? foundMessage : newMessage);
    if (before) {
        before->existed = found;
        for (const QString& member : kStoredTexts)
            before->texts.insert(member, found ? stored(row.record, member) : QString());
    }
    Members given;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (!it.value().isEmpty())
            given.insert(it.key(), it.value());
    }
    return orvdetails::storeLocalVmo(given, providerType) ? 0 : 1;
}

// Puts the row back as it was before a store whose key file did not follow.
void restoreDetails(const RowBefore& before)
{
    const bool restored = before.existed ? orvdetails::storeLocalVmo(before.texts, 0)
                                         : CHIntent::removeByField(orvdetails::kDetailsClass,
                                                                   orvdetails::kIdentityMember, orvdetails::kLocalVmo);
    if (!restored)
        ORV_LOG_ERROR(QStringLiteral("Unable to restore the stored Vmo credentials in DB"));
}

// One encrypted value of the row, decrypted; empty when there is none.
bool decryptStored(CCryptoInterface& crypto, const HSharedPtr& record, const QString& member, QString& plain)
{
    plain.clear();
    const QString cipher = stored(record, member);
    if (cipher.isEmpty())
        return true;
    if (crypto.decryptData(cipher, plain) == 0)
        return true;
    CGlobal::wipeText(plain);
    return false;
}

enum class StorePlan { Reuse, NewKeys, Fail };

// How a store gets its keys: the stored ones, or new ones when nothing is
// stored (no key file, or no row). Stored keys that cannot be read are an
// error, never a reason to make new ones over them.
StorePlan planStore(const QString& keyFilePath, std::unique_ptr<CCryptoInterface>& crypto, int& result)
{
    result = 1;
    SecretText keyText;
    const KeyFile file = readKeyFile(keyFilePath, keyText.text);
    if (file == KeyFile::Unreadable) {
        ORV_LOG_ERROR(QStringLiteral("Failed to read from AES file"));
        return StorePlan::Fail;
    }
    if (file == KeyFile::Missing)
        return StorePlan::NewKeys;
    StoredKeys keys = readStoredKeys(keyFilePath, false);
    if (keys.status == KeyStatus::NoRecord)
        return StorePlan::NewKeys;
    result = keys.result;
    if (keys.status != KeyStatus::Loaded)
        return StorePlan::Fail;
    crypto = std::move(keys.crypto);
    return StorePlan::Reuse;
}

// The secret of a store encrypted under the keys planStore chose; the keys
// end up in `slot` (the adapter's crypto object).
int encryptForStore(CKOXAdapter& adapter, const QString& keyFilePath, CCryptoInterface*& slot, const QString& plain,
                    QString& cipher)
{
    std::unique_ptr<CCryptoInterface> crypto;
    int result = 1;
    switch (planStore(keyFilePath, crypto, result)) {
    case StorePlan::Fail:
        return result;
    case StorePlan::NewKeys:
        result = adapter.storeEncryptionKey();
        if (result != 0)
            return result;
        break;
    case StorePlan::Reuse:
        delete slot;
        slot = crypto.release();
        break;
    }
    return slot->encryptData(plain, cipher);
}

// Empties one login kind's members; the key file goes when the other kind
// is not stored either. `kind` names it in the messages.
int removeLogin(const QString& keyFilePath, const QStringList& members, const QString& otherKindMember,
                const QString& kind)
{
    const orvdetails::LocalVmoLookup row = orvdetails::findLocalVmo();
    if (row.status == LookupStatus::Failed) {
        ORV_LOG_ERROR(QStringLiteral("Unable to read the stored Vmo credentials from DB"));
        return 1;
    }
    if (row.status == LookupStatus::Absent) {
        ORV_LOG_INFO(QStringLiteral("DB does not contain Vmo %1, doing nothing").arg(kind));
        return 1;
    }
    ORV_LOG_INFO(QStringLiteral("DB contain Vmo %1, removing it").arg(kind));
    Members empty;
    for (const QString& member : members)
        empty.insert(member, QString());
    if (!orvdetails::storeLocalVmo(empty, 0))
        return 1;
    ORV_LOG_INFO(QStringLiteral("In success"));
    if (stored(row.record, otherKindMember).isEmpty())
        CGlobal::removeFile(keyFilePath);
    return 0;
}

}  // namespace

int CKOXAdapter::loadVmoCredentials(bool apply)
{
    const Guard guard(m_mutex);
    delete m_crypto;
    m_crypto = nullptr;
    // Only keys that loaded whole are kept: a later store encrypts with them.
    StoredKeys keys = readStoredKeys(m_aeskeyfile, false);
    if (keys.status != KeyStatus::Loaded)
        return keys.result;
    m_crypto = keys.crypto.release();
    if (!apply)
        return 0;

    ORV_LOG_INFO(QStringLiteral("Loading vmo credentials"));
    const QString user = stored(keys.record, kUserName);
    SecretText password;
    if (!decryptStored(*m_crypto, keys.record, kPassword, password.text))
        ORV_LOG_ERROR(QStringLiteral("Unable to decrypt vmo credentials"));
    ORV_LOG_INFO(QStringLiteral("Loading vmo certificate"));
    const QString certificatePath = stored(keys.record, kCertificatePath);
    const QString privateKeyPath = stored(keys.record, kPrivateKeyPath);
    SecretText keyPassword;
    if (!decryptStored(*m_crypto, keys.record, kPrivateKeyPassword, keyPassword.text))
        ORV_LOG_ERROR(QStringLiteral("Unable to decrypt vmo certificate"));
    if (!certificatePath.isEmpty())
        setVmoCertificate(certificatePath, privateKeyPath, keyPassword.text);
    if (!user.isEmpty())
        setVmoCredentials(user, password.text);
    return 0;
}

int CKOXAdapter::reloadVmoCredentials()
{
    const Guard guard(m_mutex);
    SecretText keyText;
    if (readKeyFile(m_aeskeyfile, keyText.text) == KeyFile::Present)
        return m_crypto ? 1 : loadVmoCredentials(true);

    // Nothing is stored any more. What was loaded from the store goes with
    // it: the keys, both logins and the session made with them. Without
    // loaded keys a certificate can only have been handed over directly in
    // this process, and it stays.
    const bool loaded = m_crypto != nullptr;
    if (!loaded && m_vmousername.isEmpty() && m_vmopassword.isEmpty())
        return 0;
    CGlobal::wipeText(m_vmousername);
    CGlobal::wipeText(m_vmopassword);
    if (loaded) {
        m_certificatepath.clear();
        m_privatekeypath.clear();
        CGlobal::wipeText(m_privatekeypassword);
    }
    delete m_crypto;
    m_crypto = nullptr;
    deleteRedfishLib();
    return 0;
}

int CKOXAdapter::storeEncryptionKey()
{
    const Guard guard(m_mutex);
    auto crypto = std::make_unique<CCryptoInterfaceLinux>(kKeySize);
    ORV_LOG_DEBUG(QStringLiteral("Generate pass phrase using generateKey"));
    int result = crypto->generateKey(CCryptoInterface::kPassPhrase);
    if (result != 0)
        return result;
    ORV_LOG_DEBUG(QStringLiteral("Generate AES key"));
    result = crypto->generateKey(CCryptoInterface::kSessionKey);
    if (result != 0)
        return result;
    ORV_LOG_DEBUG(QStringLiteral("Export the AES key using passphrase"));
    SecretText exportedKey;
    result = crypto->exportKey(CCryptoInterface::kSessionKey, exportedKey.text, true);
    if (result != 0)
        return result;

    // What the row holds under the keys in use is carried over, encrypted
    // under the new ones. Keys that cannot be read now might be fine later:
    // then nothing is replaced.
    Members values;
    const StoredKeys current = readStoredKeys(m_aeskeyfile, true);
    if (current.status == KeyStatus::Unknown)
        return 1;
    if (current.status == KeyStatus::Loaded) {
        for (const QString& member : {kPassword, kPrivateKeyPassword}) {
            SecretText plain;
            QString cipher;
            if (!decryptStored(*current.crypto, current.record, member, plain.text))
                return 1;
            if (!plain.text.isEmpty() && crypto->encryptData(plain.text, cipher) != 0)
                return 1;
            values.insert(member, cipher);
        }
    }

    ORV_LOG_DEBUG(QStringLiteral("Store AES key in file"));
    // The REST lock keeps another process's store from staging at the same
    // time, so what is found staged now was left by a process that was killed.
    const KeyStoreLock storeLock(*this);
    if (storeLock.held()) {
        const int stale = CPrivateFile::removeStaleParts(m_aeskeyfile);
        if (stale > 0)
            ORV_LOG_INFO(QStringLiteral("Removed %1 stale part files of the AES key file").arg(stale));
    }
    CPrivateFile keyFile(m_aeskeyfile);
    if (!keyFile.stage(exportedKey.text.toUtf8())) {
        ORV_LOG_ERROR(QStringLiteral("Failed to write AES key to file"));
        return 1;
    }
    ORV_LOG_DEBUG(QStringLiteral("Export the passphrase"));
    SecretText passphrase;
    result = crypto->exportKey(CCryptoInterface::kPassPhrase, passphrase.text, false);
    if (result != 0)
        return result;
    values.insert(kPassphrase, passphrase.text);
    ORV_LOG_DEBUG(QStringLiteral("Store passphrase in DB"));
    RowBefore before;
    result = writeDetails(values, 0, QStringLiteral("DB contain Vmo credentials, updating the entry"),
                          QStringLiteral("DB does not contain Vmo credentials, creating a new entry"), &before);
    if (result != 0) {
        ORV_LOG_ERROR(QStringLiteral("Failed to update Vmo credentials to DB"));
        return result;
    }
    if (!keyFile.commit()) {
        ORV_LOG_ERROR(QStringLiteral("Failed to write AES key to file"));
        restoreDetails(before);
        return 1;
    }
    delete m_crypto;
    m_crypto = crypto.release();
    return 0;
}

int CKOXAdapter::updateVmoCredentials(const QString& user, const QString& password)
{
    const Guard guard(m_mutex);
    QString encrypted;
    int result = encryptForStore(*this, m_aeskeyfile, m_crypto, password, encrypted);
    if (result != 0)
        return result;
    result = saveVmoCredentialsRecord(QString(), user, encrypted, 0);
    if (result != 0) {
        ORV_LOG_ERROR(QStringLiteral("Failed to update Vmo credentials to DB"));
        return result;
    }
    setVmoCredentials(user, password);
    return 0;
}

int CKOXAdapter::updateVmoCertificate(const QString& certificatePath, const QString& privateKeyPath,
                                      const QString& privateKeyPassword)
{
    const Guard guard(m_mutex);
    QString encrypted;
    int result = encryptForStore(*this, m_aeskeyfile, m_crypto, privateKeyPassword, encrypted);
    if (result != 0)
        return result;
    result = saveVmoCertificateRecord(QString(), certificatePath, privateKeyPath, encrypted, 0);
    if (result != 0) {
        ORV_LOG_ERROR(QStringLiteral("Failed to update Vmo certificate to DB"));
        return result;
    }
    setVmoCertificate(certificatePath, privateKeyPath, privateKeyPassword);
    return 0;
}

int CKOXAdapter::saveVmoCredentialsRecord(const QString& passphrase, const QString& user,
                                          const QString& encryptedPassword, int providerType)
{
    const Guard guard(m_mutex);
    return writeDetails({{kPassphrase, passphrase}, {kUserName, user}, {kPassword, encryptedPassword}}, providerType,
                        QStringLiteral("DB contain Vmo credentials, updating the entry"),
                        QStringLiteral("DB does not contain Vmo credentials, creating a new entry"));
}

int CKOXAdapter::saveVmoCertificateRecord(const QString& passphrase, const QString& certificatePath,
                                          const QString& privateKeyPath, const QString& encryptedKeyPassword,
                                          int providerType)
{
    const Guard guard(m_mutex);
    return writeDetails({{kPassphrase, passphrase},
                         {kCertificatePath, certificatePath},
                         {kPrivateKeyPath, privateKeyPath},
                         {kPrivateKeyPassword, encryptedKeyPassword}},
                        providerType, QStringLiteral("DB contain Vmo certificate, updating the entry"),
                        QStringLiteral("DB does not contain Vmo certificate, creating a new entry"));
}

int CKOXAdapter::removeVmoCredentials()
{
    const Guard guard(m_mutex);
    return removeLogin(m_aeskeyfile, {kUserName, kPassword}, kCertificatePath, QStringLiteral("credentials"));
}

int CKOXAdapter::removeVmoCertificate()
{
    const Guard guard(m_mutex);
    return removeLogin(m_aeskeyfile, {kCertificatePath, kPrivateKeyPath, kPrivateKeyPassword}, kUserName,
                       QStringLiteral("certificate"));
}
