// CKOXAdapter: the agent's REST adapter to the management controller. It
// holds the controller credentials, the URI and data-file tables of the
// controller's tree, the REST lock and the session wrapper. Every operation
// runs under one recursive in-process mutex (the main and the engine-watcher
// thread share the adapter); REST calls also hold the lock file, which
// serialises them between the agent's processes.
#pragma once

#include "rest/restresult.h"

#include <QByteArray>
#include <QHash>
#include <QSharedPointer>
#include <QString>

#include <mutex>

class CCryptoInterface;
class CHIntent;
class CRedfishLib;

class CKOXAdapter
{
public:
    // koxadapter.cpp: construction, tables, credential hand-over, controller facts
    CKOXAdapter(const QString& appDir, bool zephranMode, bool isRedfish);
    ~CKOXAdapter();
    CKOXAdapter(const CKOXAdapter&) = delete;
    CKOXAdapter& operator=(const CKOXAdapter&) = delete;

    bool isRedfish() const;
    void setVmoCredentials(const QString& user, const QString& password);
    void setVmoCertificate(const QString& certificatePath, const QString& privateKeyPath,
                           const QString& privateKeyPassword);
    void getVmoCredentials(QString& user, QString& password) const;
    int getVmoFirmwareVersion(uint& generation, float& version);
    int getVmoSecurityState(QString& state);
    int getTpmState();
    int checkVmoFirmwareSupported();

    // koxadapterlock.cpp: the lock file, serialised and retried calls
    void createLockFile();
    void closeLockFile();
    int lock();
    int unlock();
    int executeRedfishCall(const QString& operation, const QString& link, QByteArray& output, const QString& content,
                           NotFoundMeans notFound = NotFoundMeans::Fault);
    // The same with the content as UTF-8 bytes, which go out as they stand.
    int executeRedfishCall(const QString& operation, const QString& link, QByteArray& output, const QByteArray& content,
                           NotFoundMeans notFound = NotFoundMeans::Fault);
    int putCompressedContent(const QString& operation, const QString& link, const char* data, int length);

    // koxadapterblob.cpp: component download from the controller's repository
    int downloadComponent(const QString& component, const QString& destination);

    // koxadaptercredentials.cpp: the stored controller credentials
    int loadVmoCredentials(bool apply);
    int reloadVmoCredentials();
    int storeEncryptionKey();
    int updateVmoCredentials(const QString& user, const QString& password);
    int updateVmoCertificate(const QString& certificatePath, const QString& privateKeyPath,
                             const QString& privateKeyPassword);
    int saveVmoCredentialsRecord(const QString& passphrase, const QString& user, const QString& encryptedPassword,
                                 int providerType);
    int saveVmoCertificateRecord(const QString& passphrase, const QString& certificatePath,
                                 const QString& privateKeyPath, const QString& encryptedKeyPassword, int providerType);
    int removeVmoCredentials();
    int removeVmoCertificate();

    // koxadapterpages.cpp: page readers
    int readNamespace(const QString& pageName, CHIntent* record, const QString& subPage);
    int performGet(const QString& uri, QSharedPointer<CHIntent>& out);
    int getResource(const QString& uri, QSharedPointer<CHIntent>& out);
    int getZQToolsNS(CHIntent& out);
    int getZQToolsSettingsNS(CHIntent& out);
    int getTaskSettingsNS(CHIntent& out);
    int getZQToolsSystemInventoryNS(CHIntent& out);
    int getBaselineSettings(CHIntent& out);
    int getTRTaskSettingsNS(CHIntent& out);
    int getVMOTaskQueueNS(CHIntent& out);
    bool canReadZQToolsNS();

    // koxadapterwriters.cpp: page writers and property patches
    [[nodiscard]] int putIntoNamespace(const CHIntent& record, const QString& pageName, const QString& operation,
                                       const QString& subPage);
    [[nodiscard]] int putZQToolsNS(const CHIntent& record);
    [[nodiscard]] int putZQToolsSettingsNS(const CHIntent& record);
    [[nodiscard]] int putTaskSettingsNS(const CHIntent& record);
    [[nodiscard]] int putZQToolsSystemInventoryNS(const CHIntent& record);
    [[nodiscard]] int putSystemInventory(const CHIntent& record);
    [[nodiscard]] int patchTRTaskSettingsNS(const CHIntent& record);
    [[nodiscard]] int createZQToolsNS(CHIntent& record);
    [[nodiscard]] int createZQToolsSettingsNS(CHIntent& record);
    [[nodiscard]] int createTaskSettingsNS(CHIntent& record);
    [[nodiscard]] int patchZQToolsProperty(const CHIntent& source, const QString& name, int typeCode);
    [[nodiscard]] int patchZQToolsSettingsProperty(const CHIntent& source, const QString& name, int typeCode);
    [[nodiscard]] int patchTaskSettingsProperty(const CHIntent& source, const QString& name, int typeCode);
    [[nodiscard]] int patchBaselineSettingsProperty(const CHIntent& source, const QString& name, int typeCode);
    bool buildPropertyPatch(const CHIntent& source, CHIntent& patch, const QString& name, int typeCode);
    int readJsonFile(const QString& path, CHIntent& record);

    // koxadapterregistration.cpp: provider registration, schemas, registries, recovery
    int registerProvider(bool overwrite);
    int postProvider();
    int registerMessageRegistries();
    int registerSchemas();
    void recoverRegistration();
    // A registration that did not finish (its marker, FixedPaths::kRegistrationMarker,
    // is still there) is finished: registered anew when the controller has
    // no agent provider, else every missing or empty page made from its
    // defaults and the registries and schemas sent again; the marker goes
    // once all is in place. 0 when nothing was left to do or all is done.
    int finishRegistration();
    // 0 when no provider of the agent is left; registered (when given):
    // one was there to remove.
    int deregisterProvider(bool* registered = nullptr);
    int findProviderUri(QString& provider, QString& resource, QString& resourceType, QString& serverSettings);

    // koxadapteraccess.cpp: controller access check and controller facts
    [[noreturn]] void checkVmoAccess();
    int getCertificateAuthenticationSettings(bool& certificateLoginEnabled, bool& strictCacModeEnabled);
    QString getVmoDateTime();
    bool testConnection();
    // A login certificate proved by a session of its own, under the REST
    // lock: a certificate login with no user name to fall back on, one GET
    // of the Managers resource, and the session's logout. Nothing of the
    // adapter's own login changes. True when the GET went through.
    bool proveCertificateLogin(const QString& certificatePath, const QString& privateKeyPath,
                               const QString& privateKeyPassword);

    // koxadaptermedia.cpp: virtual media
    int getVirtualMediaUri(QString& uri, const QString& mediaType);
    bool getVirtualMediaStatus(const QString& mediaType);
    int insertVirtualMedia(const QString& imageUrl, const QString& mediaType);
    int ejectVirtualMedia(const QString& mediaType);

    // koxadapterrest.cpp: the generic REST operation and controller error messages
    int performRestOperation(const QString& operation, const QString& uri, QByteArray& response, const CHIntent& body,
                             NotFoundMeans notFound = NotFoundMeans::Fault);
    int patchResource(const CHIntent& body, const QString& uri);
    int putResource(const CHIntent& body, const QString& uri);
    // A write of a whole page or of some of its members. A controller may
    // answer it 204 (19) with no page to tell what it took: the page is then
    // read back, and the write is done (0) when it holds every member
    // written, else 1. Every other result as the REST operation gives it.
    int writePage(const QString& operation, const QString& uri, const CHIntent& record);
    int deleteSession();
    // Forgets the controller's message id of an earlier command or cycle.
    void resetVmoErrorMessageId();

private:
    // Tests read the tables and the kept credentials through it.
    friend class CKOXAdapterTestAccess;

    // koxadapterlock.cpp
    void createRedfishLibIfNeeded();
    template <class Content>
    int callWithRetries(const QString& operation, const QString& link, QByteArray& output, const Content& content,
                        NotFoundMeans notFound);
    // Deletes the wrapper (its session logs out) and clears m_libcreated.
    void deleteRedfishLib();

    // koxadapterpages.cpp: the URI of a page; empty when its base is empty
    QString namespaceUri(const QString& pageName, const QString& subPage, bool withTaskQueue) const;
    // One of the agent's pages made from its defaults when the controller
    // has it missing or empty; 0 when it is in place.
    int makePageIfMissing(const QString& pageName);

    // koxadapterregistration.cpp
    [[noreturn]] void rollBackRegistration(int sequence);
    // Both upload plans, each tried whatever the other gave; true when both went through.
    bool uploadRegistriesAndSchemas();
    // The registration of an agent provider that exists completed: each page
    // the controller misses or holds empty made from its defaults (the others
    // left as they are), then both upload plans; 0, or the first page's
    // failure. uploaded: both plans went through.
    int completeRegistration(bool& uploaded);
    int findProviderUriRedfish(QString& provider, QString& resource, QString& resourceType, QString& serverSettings);
    int findProviderUriLegacy(QString& provider, QString& resource, QString& resourceType, QString& serverSettings);

    // koxadaptermedia.cpp
    int findVirtualMediaUri(QString& uri, const QString& mediaType);

    // Credentials: user name, password and key pass phrase masked
    // (CGlobal::maskString), never in plain text.
    QString m_vmousername;
    QString m_vmopassword;
    QString m_certificatepath;
    QString m_privatekeypath;
    QString m_privatekeypassword;
    QString m_appdir;
    QString m_zqorvuri;
    QString m_zqserversettingsuri;
    // Virtual media devices found, by lower-case media type: a DVD drive
    // never serves a floppy image.
    QHash<QString, QString> m_virtualmediauris;
    bool m_providerregistered;
    bool m_isredfish;
    QString m_vmosessionid;
    // URI table
    QString m_providersuri;
    QString m_managersuri;
    QString m_registryenuri;
    QString m_registryjpuri;
    QString m_schemaenuri;
    QString m_settingsschemaenuri;
    QString m_tasksettingsschemaenuri;
    QString m_systeminventoryschemaenuri;
    QString m_schemajpuri;
    QString m_settingsschemajpuri;
    QString m_tasksettingsschemajpuri;
    QString m_systeminventoryschemajpuri;
    QString m_datetimeuri;
    // Data-file table, relative to m_appdir
    QString m_providerfile;
    QString m_registryenfile;
    QString m_registryjpfile;
    QString m_schemafile;
    QString m_settingsschemafile;
    QString m_tasksettingsschemafile;
    QString m_systeminventoryschemafile;
    QString m_oemname;
    bool m_zephranmode;
    QString m_settingsdefaultsfile;
    CCryptoInterface* m_crypto;
    CRedfishLib* m_redfishlib;
    bool m_libcreated;
    // Credentials were handed to a wrapper that had logged in before: its
    // session says nothing of them until it logs in again.
    bool m_loginstale;
    QString m_aeskeyfile;
    int m_lockfd;
    // Held by every operation; the file lock is taken at the outermost
    // REST call only (m_lockdepth), since a nested unlock would free it early.
    mutable std::recursive_mutex m_mutex;
    int m_lockdepth;
};
