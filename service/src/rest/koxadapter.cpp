/*
 * Keeps the controller's addresses, data file names and login values, and answers short questions
 * about its firmware and security. The constructor chooses one of two parallel sets of names by
 * the protocol flag. The session wrapper is created when credentials or a certificate are first
 * set; later calls update that same object. The methods take the object's mutex first and the REST
 * lock second, and code added here should keep that order. The fact queries borrow the session's
 * channel if the wrapper holds one.
 */
#include "rest/koxadapter.h"

#include "crypto/cryptointerface.h"
#include "orv/fixedpaths.h"
#include "orv/log.h"
#include "orv/orvversion.h"
#include "rest/maskedcredential.h"
#include "rest/redfishlib.h"
#include "rest/restresult.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// A controller query under the REST lock, without retries; 1 without the lock.
template <typename Query> int underLock(CKOXAdapter& adapter, Query query)
{
    // On this path the query never runs, so its output arguments keep the caller's values.
    if (adapter.lock() != 0) {
        ORV_LOG_ERROR(QStringLiteral("Unable to lock vmorest.lock"));
        return 1;
    }
    const int result = query();
    adapter.unlock();
    return result;
}

// The session's channel while it is open: a channel of the facts' own
// would cost its preparation and settle pause.
TREL::Channel* sessionChannel(const CRedfishLib* lib)
{
    // The null check covers queries made before any credentials or certificate were set; they then
    // get no channel to reuse.
    return lib ? lib->heldChannel() : nullptr;
}

}  // namespace

CKOXAdapter::CKOXAdapter(const QString& appDir, bool zephranMode, bool isRedfish)
    : m_appdir(appDir), m_providerregistered(false), m_isredfish(isRedfish), m_zephranmode(zephranMode),
      m_crypto(nullptr), m_redfishlib(nullptr), m_libcreated(false), m_loginstale(false),
      m_aeskeyfile(QString::fromLatin1(FixedPaths::kKeyFile)), m_lockfd(-1), m_lockdepth(0)
{
    createLockFile();
    // The registry and schema names carry the program's version, as the
    // data files' titles and ids do: each version registers its own.
    if (isRedfish) {
        // Redfish addresses end in a slash and the legacy ones below do not, so code that appends
        // to them has to cope with both.
        m_zqorvuri = QStringLiteral("/redfish/v1/systems/1/zqorv/");
        m_zqserversettingsuri = QStringLiteral("/redfish/v1/systems/1/zqserversettings/");
        m_providersuri = QStringLiteral("/redfish/v1/Providers/");
        m_managersuri = QStringLiteral("/redfish/v1/Managers/");
        // The version macro must expand to a string literal, because the compiler joins it with
        // its neighbours into one text.
        m_registryenuri =
            QStringLiteral("/redfish/v1/registrystore/registries/en/orvreg.v" ORV_VERSION_UNDERSCORED_TEXT ".orvreg/");
        m_registryjpuri =
            QStringLiteral("/redfish/v1/registrystore/registries/jp/orvreg.v" ORV_VERSION_UNDERSCORED_TEXT ".orvreg/");
        m_schemaenuri = QStringLiteral("/redfish/v1/schemastore/en/ORV.v" ORV_VERSION_UNDERSCORED_TEXT ".json/");
        m_settingsschemaenuri =
            QStringLiteral("/redfish/v1/schemastore/en/ORVSettings.v" ORV_VERSION_UNDERSCORED_TEXT ".json/");
        m_tasksettingsschemaenuri =
            QStringLiteral("/redfish/v1/schemastore/en/ORVTaskSettings.v" ORV_VERSION_UNDERSCORED_TEXT ".json/");
        m_systeminventoryschemaenuri =
            QStringLiteral("/redfish/v1/schemastore/en/ORVSystemInventory.v" ORV_VERSION_UNDERSCORED_TEXT ".json/");
        m_schemajpuri = QStringLiteral("/redfish/v1/schemastore/jp/ORV.v" ORV_VERSION_UNDERSCORED_TEXT ".json/");
        m_settingsschemajpuri =
            QStringLiteral("/redfish/v1/schemastore/jp/ORVSettings.v" ORV_VERSION_UNDERSCORED_TEXT ".json/");
        m_tasksettingsschemajpuri =
            QStringLiteral("/redfish/v1/schemastore/jp/ORVTaskSettings.v" ORV_VERSION_UNDERSCORED_TEXT ".json/");
        m_systeminventoryschemajpuri =
            QStringLiteral("/redfish/v1/schemastore/jp/ORVSystemInventory.v" ORV_VERSION_UNDERSCORED_TEXT ".json/");
        m_datetimeuri = QStringLiteral("/redfish/v1/Managers/1/DateTime/");
        m_providerfile = QStringLiteral("../data/ORVProvider_Vor10.json");
        m_registryenfile = QStringLiteral("../data/ORVRegistryEN_Redfish_zipped.json.gz");
        m_registryjpfile = QStringLiteral("../data/ORVRegistryJP_Redfish_zipped.json.gz");
        // Each schema has one file for its English and Japanese addresses, whereas the registry
        // has a file per language.
        m_schemafile = QStringLiteral("../data/ORVSchema_Redfish_zipped.json.gz");
        m_settingsschemafile = QStringLiteral("../data/ORVSettingsSchema_Redfish_zipped.json.gz");
        m_tasksettingsschemafile = QStringLiteral("../data/ORVTasksettings_Redfish_zipped.json.gz");
        m_systeminventoryschemafile = QStringLiteral("../data/ORVSystemInventorySchema_Redfish_zipped.json.gz");
        m_settingsdefaultsfile = QStringLiteral("../data/ORVSettings_Vor10.json");
        m_oemname = QStringLiteral("Zyn");
    } else {
        // Every member set in the Redfish branch is set here too; an address added to one branch
        // needs its counterpart in the other, or it stays empty for that protocol.
        m_zqorvuri = QStringLiteral("/rest/v1/systems/1/zqorv");
        m_zqserversettingsuri = QStringLiteral("/rest/v1/systems/1/zqserversettings");
        m_providersuri = QStringLiteral("/rest/v1/Providers");
        m_managersuri = QStringLiteral("/rest/v1/Managers");
        m_registryenuri = QStringLiteral("/rest/v1/registrystore/registries/en/orvreg." ORV_VERSION_SHORT_TEXT);
        m_registryjpuri = QStringLiteral("/rest/v1/registrystore/registries/jp/orvreg." ORV_VERSION_SHORT_TEXT);
        m_schemaenuri = QStringLiteral("/rest/v1/schemastore/en/orv." ORV_VERSION_SHORT_TEXT);
        m_settingsschemaenuri = QStringLiteral("/rest/v1/schemastore/en/orvsettings." ORV_VERSION_SHORT_TEXT);
        // The same form as the other legacy schemas: a legacy controller has
        // no Redfish tree to put them in.
        m_tasksettingsschemaenuri = QStringLiteral("/rest/v1/schemastore/en/orvtasksettings." ORV_VERSION_SHORT_TEXT);
        m_systeminventoryschemaenuri =
            QStringLiteral("/rest/v1/schemastore/en/orvsysteminventory." ORV_VERSION_SHORT_TEXT);
        m_schemajpuri = QStringLiteral("/rest/v1/schemastore/jp/orv." ORV_VERSION_SHORT_TEXT);
        m_settingsschemajpuri = QStringLiteral("/rest/v1/schemastore/jp/orvsettings." ORV_VERSION_SHORT_TEXT);
        m_tasksettingsschemajpuri = QStringLiteral("/rest/v1/schemastore/jp/orvtasksettings." ORV_VERSION_SHORT_TEXT);
        m_systeminventoryschemajpuri =
            QStringLiteral("/rest/v1/schemastore/jp/orvsysteminventory." ORV_VERSION_SHORT_TEXT);
        m_datetimeuri = QStringLiteral("/rest/v1/Managers/1/DateTime");
        m_providerfile = QStringLiteral("../data/ORVProvider.json");
        m_registryenfile = QStringLiteral("../data/ORVRegistryEN_Legacy_zipped.json.gz");
        m_registryjpfile = QStringLiteral("../data/ORVRegistryJP_Legacy_zipped.json.gz");
        m_schemafile = QStringLiteral("../data/ORVSchema_Legacy_zipped.json.gz");
        m_settingsschemafile = QStringLiteral("../data/ORVSettingsSchema_Legacy_zipped.json.gz");
        m_tasksettingsschemafile = QStringLiteral("../data/ORVTasksettings_Legacy_zipped.json.gz");
        m_systeminventoryschemafile = QStringLiteral("../data/ORVSystemInventorySchema_Legacy_zipped.json.gz");
        m_settingsdefaultsfile = QStringLiteral("../data/ORVSettings.json");
        m_oemname = QStringLiteral("Zq");
    }
}

CKOXAdapter::~CKOXAdapter()
{
    const Guard guard(m_mutex);
    delete m_crypto;
    m_crypto = nullptr;
    // The wrapper's session ends with the process's adapter.
    deleteRedfishLib();
    // The lock file is closed last, so it is still open while the wrapper is torn down.
    closeLockFile();
}

bool CKOXAdapter::isRedfish() const
{
    return m_isredfish;
}

void CKOXAdapter::setVmoCredentials(const QString& user, const QString& password)
{
    const Guard guard(m_mutex);
    ORV_LOG_INFO(QStringLiteral("In setVmoCredentials of koxadapter"));
    // The members hold masked copies only; the wrapper is given the plain texts.
    m_vmousername = RestCredentials::mask(user);
    m_vmopassword = RestCredentials::mask(password);
    if (m_redfishlib) {
        m_redfishlib->setVmoCredentials(user, password);
        // The wrapper object stays in place, so the flag is what records that its login came from
        // the earlier values.
        m_loginstale = true;
    } else {
        // Creating the wrapper logs in: an exchange, so under the lock when
        // the lock can be had.
        const bool locked = lock() == 0;
        // The key password is unmasked into a local text for the constructor call and wiped right
        // after it, so that the plain copy does not linger in memory.
        QString keyPassword = RestCredentials::unmaskedText(m_privatekeypassword);
        m_redfishlib = new CRedfishLib(user, password, m_isredfish, m_certificatepath, m_privatekeypath, keyPassword);
        CGlobal::wipeText(keyPassword);
        // The wrapper is created even when the lock could not be had, so the lock is released only
        // if it was really taken here.
        if (locked)
            unlock();
    }
    m_libcreated = true;
}

void CKOXAdapter::setVmoCertificate(const QString& certificatePath, const QString& privateKeyPath,
                                    const QString& privateKeyPassword)
{
    const Guard guard(m_mutex);
    ORV_LOG_INFO(QStringLiteral("In setVmoCertificate of koxadapter"));
    m_certificatepath = certificatePath;
    m_privatekeypath = privateKeyPath;
    m_privatekeypassword = RestCredentials::mask(privateKeyPassword);
    if (m_redfishlib) {
        // An existing wrapper takes the certificate without the user and password, which it was
        // given earlier.
        m_redfishlib->setVmoCertificate(certificatePath, privateKeyPath, privateKeyPassword);
        m_loginstale = true;
    } else {
        QString user;
        QString password;
        // The constructor wants the login together with the certificate, so the stored values are
        // unmasked here. The call takes the mutex a second time on the same thread, which works
        // only because the mutex is recursive.
        getVmoCredentials(user, password);
        const bool locked = lock() == 0;
        m_redfishlib =
            new CRedfishLib(user, password, m_isredfish, certificatePath, privateKeyPath, privateKeyPassword);
        if (locked)
            unlock();
        // These plain copies were made in this method, so they are wiped here once the wrapper is
        // built.
        CGlobal::wipeText(user);
        CGlobal::wipeText(password);
    }
    m_libcreated = true;
}

void CKOXAdapter::getVmoCredentials(QString& user, QString& password) const
{
    const Guard guard(m_mutex);
    // The caller receives plain texts and has to wipe them after use, as setVmoCertificate does.
    user = RestCredentials::unmaskedText(m_vmousername);
    password = RestCredentials::unmaskedText(m_vmopassword);
}

int CKOXAdapter::getVmoFirmwareVersion(uint& generation, float& version)
{
    const Guard guard(m_mutex);
    // The channel is looked up inside the query, after the REST lock is held and not before.
    // Capturing by reference is fine because underLock runs the query before it returns.
    return underLock(
        *this, [&] { return CRedfishLib::getVmoFirmwareVersion(generation, version, sessionChannel(m_redfishlib)); });
}

int CKOXAdapter::getVmoSecurityState(QString& state)
{
    const Guard guard(m_mutex);
    return underLock(*this, [&] { return CRedfishLib::getVmoSecurityState(state, sessionChannel(m_redfishlib)); });
}

int CKOXAdapter::getTpmState()
{
    const Guard guard(m_mutex);
    // This query takes no channel, unlike the two above, but still waits its turn under the same
    // lock.
    return underLock(*this, [] { return CRedfishLib::getTpmState(); });
}

int CKOXAdapter::checkVmoFirmwareSupported()
{
    const Guard guard(m_mutex);
    uint generation = 0;
    float version = 0;
    // This takes the recursive mutex again, and the REST lock is held only for the read, not for
    // the comparisons that follow.
    const int result = getVmoFirmwareVersion(generation, version);
    // A failed read must leave here with its own code: generation would otherwise still be 0 and
    // be judged as too old.
    if (result != 0)
        return result;
    // Generation 5 and later pass with any version, and 3 and earlier fail with any; only
    // generation 4 depends on the version, so 4 with 2.10 is refused and 4 with 2.40 passes.
    if (generation > 4)
        return 0;
    if (generation < 4)
        return RestResult::kFirmwareNotSupported;
    // The F suffix matters: the float nearest to 2.3 is about 2.29999995, so comparing it with the
    // double 2.30 would refuse firmware 2.30 itself.
    return version >= 2.30F ? RestResult::kOk : RestResult::kFirmwareNotSupported;
}
