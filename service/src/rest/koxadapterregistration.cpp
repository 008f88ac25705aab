/*
 * Registers the agent as a provider on the management controller, finishes a registration that was
 * cut short, and removes the provider again. A registration runs in a fixed order: provider POST,
 * the four pages, then message registries and schemas, with one lookup over the provider list
 * telling the other paths what already exists. Two files on disk carry state between runs: a
 * marker written before the POST and removed once everything went through or the provider is gone,
 * and a recovery file written when a rollback fails. The public steps nest inside each other under
 * one recursive mutex; a plain mutex would deadlock there.
 */
#include "orv/chintent.h"
#include "orv/controllerconstants.h"
#include "orv/fixedpaths.h"
#include "orv/globalfiles.h"
#include "orv/log.h"
#include "orv/mallocblock.h"
#include "orv/orvversion.h"
#include "orv/privatefile.h"
#include "orv/restoperationconstants.h"
#include "pages/tasksettingsns.h"
#include "pages/zqtoolsns.h"
#include "pages/zqtoolssettingsns.h"
#include "pages/zqtoolssysteminventoryns.h"
#include "rest/koxadapter.h"
#include "rest/restpages.h"
#include "rest/restresult.h"

#include <QDir>
#include <QFileInfo>

#include <initializer_list>
#include <stdexcept>

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Appears only in the failure messages of registerProvider. The agent page's defaults are read
// through kOrvJsonFile, so changing this text does not change which file is loaded.
const QString kAgentDefaultsFile = QStringLiteral("../data/ORV.json");

// QDir::filePath returns an absolute second argument unchanged, so an absolute file name overrides
// the application directory. cleanPath then folds the dots: "/opt/a/bin" with "../data/x.json"
// gives "/opt/a/data/x.json".
QString resolved(const QString& appDir, const QString& relative)
{
    return QDir::cleanPath(QDir(appDir).filePath(relative));
}

const QString& registrationMarker()
{
    static const QString path = QString::fromLatin1(FixedPaths::kRegistrationMarker);
    return path;
}

// Before the provider's POST, so that a registration the process does not
// live to finish is finished at its next start. Without it the
// registration goes on all the same.
void markRegistrationPending()
{
    // The content is the short version and a newline, but finishRegistration tests only that the
    // file exists.
    if (!CPrivateFile::write(registrationMarker(), QByteArray(kOrvShortVersion) + '\n'))
        ORV_LOG_ERROR(QStringLiteral("Unable to write %1: a registration cut short is not finished at the next start")
                          .arg(registrationMarker()));
}

void clearRegistrationMarker()
{
    if (!CGlobal::removeFile(registrationMarker()))
        ORV_LOG_ERROR(QStringLiteral("Failed to delete file %1").arg(registrationMarker()));
}

// One file of the upload plan, PUT as it is (gzip-compressed JSON) to each
// of its locations in turn; the first failure ends it.
int uploadCompressed(CKOXAdapter& adapter, const QString& path, std::initializer_list<QString> uris)
{
    // Stays null if the read allocates nothing. The block takes the pointer before the read's
    // result is tested, so the early return passes through its destructor as well.
    char* raw = nullptr;
    unsigned int length = 0;
    const int read = CGlobal::readFileToBuffer(path, raw, length);
    const CGlobal::MallocBlock<char> buffer(raw);
    if (read != 0)
        return read;
    for (const QString& uri : uris) {
        // A controller may answer a stored document 204: it is stored all the same.
        const int result = adapter.putCompressedContent(kRedfishOpRawPut, uri, buffer.get(), int(length));
        if (result != RestResult::kOk && result != RestResult::kNoContent) {
            ORV_LOG_INFO(QStringLiteral("Failed to register schema for %1").arg(uri));
            return result;
        }
    }
    return 0;
}

// A member's text; controller entries with a number or a record where a
// text belongs are malformed, never read as text.
QString textMember(const CHIntent& record, const QString& name, bool& ok)
{
    // The stored type is tested before the getter runs, because getString would turn a number into
    // text. On a mismatch ok is false and the result is empty, so callers can tell a wrong type
    // from a text that is really empty.
    ok = record.memberType(name) == QMetaType::QString;
    return ok ? record.getString(name, ok) : QString();
}

// The links of a collection's members: "@odata.id" of "Members" on the
// Redfish tree, "href" of "links"."Member" on the legacy tree. Entries
// without a text link are skipped.
QStringList memberLinks(const CHIntent& collection, bool isRedfish)
{
    bool ok = false;
    HSharedPtr holder;
    if (isRedfish) {
        // The parameter is const and the list conversion below works on the holder, so the Redfish
        // branch converts a copy of the collection.
        holder = HSharedPtr(new CHIntent(collection));
    } else {
        holder = collection.getHIntent(kJsonLinks, ok);
        if (!ok || !holder)
            return {};
    }
    const QString listName = isRedfish ? kJsonMembers : kJsonMember;
    holder->convertMemberToList(listName);
    QStringList links;
    for (const HSharedPtr& member : holder->getHIntentList(listName, ok)) {
        bool linkOk = false;
        const QString link = member ? textMember(*member, isRedfish ? kJsonOdataId : kJsonHref, linkOk) : QString();
        if (linkOk && !link.isEmpty())
            links.append(link);
    }
    return links;
}

// The walk of the providers for the agent's resource and the management
// product's: the first failed GET ends it with its result.
int findAgentProvider(CKOXAdapter& adapter, const QString& providersUri, bool isRedfish, QString& provider,
                      QString& resource, QString& resourceType, QString& serverSettings)
{
    const QString& agentSuffix = isRedfish ? kZqOrvProviderPathSlash : kZqOrvProviderPath;
    // endsWith compares the very end of a link, so an href closing with a slash matches only a
    // suffix that closes with one. That is why each tree brings its own pair of suffixes.
    const QString& serverSettingsSuffix =
        isRedfish ? kZqServerSettingsProviderPathSlash : kZqServerSettingsProviderPath;
    QSharedPointer<CHIntent> collection;
    int result = adapter.performGet(providersUri, collection);
    // A GET that reports 0 but delivers no record counts as a failure with result 1; otherwise an
    // unread list would look like a list without the agent.
    if (result != 0 || !collection)
        return result != 0 ? result : 1;
    bool agentFound = false;
    bool serverSettingsFound = false;
    for (const QString& link : memberLinks(*collection, isRedfish)) {
        QSharedPointer<CHIntent> entry;
        result = adapter.performGet(link, entry);
        // One unreadable entry ends the walk even if the agent was found earlier. If the first of
        // five links is the agent and the third fails, the caller gets the failure together with
        // strings that are already filled.
        if (result != 0 || !entry)
            return result != 0 ? result : 1;
        bool ok = false;
        entry->convertMemberToList(kJsonResources);
        for (const HSharedPtr& item : entry->getHIntentList(kJsonResources, ok)) {
            bool hrefOk = false;
            const QString href = item ? textMember(*item, kJsonHref, hrefOk) : QString();
            if (!hrefOk)
                continue;
            if (href.endsWith(agentSuffix, Qt::CaseInsensitive)) {
                bool typeOk = false;
                const QString type = textMember(*item, kJsonType, typeOk);
                if (typeOk) {
                    // The provider's own link; the collection's where it names none.
                    bool idOk = false;
                    const QString self = isRedfish ? textMember(*entry, kJsonOdataId, idOk) : QString();
                    provider = idOk && !self.isEmpty() ? self : link;
                    resource = href;
                    resourceType = type;
                    agentFound = true;
                }
                // The first matching resource settles an entry: the rest of its resources are not
                // looked at, even when the type was no text and nothing was recorded.
                break;
            }
            if (href.endsWith(serverSettingsSuffix, Qt::CaseInsensitive)) {
                serverSettings = href;
                serverSettingsFound = true;
                break;
            }
        }
        // Further entries are fetched only while one of the two is still missing, since each costs
        // a request to the controller.
        if (agentFound && serverSettingsFound)
            break;
    }
    // Zero at this point, whether or not the agent was found. Callers tell the difference by the
    // strings, which are written only on a match and therefore have to be passed in empty.
    return result;
}

}  // namespace

// With overwrite false, a set m_providerregistered ends the call after a recovery attempt. With
// overwrite true the flag is ignored and the controller's own provider list is consulted. A failed
// agent, settings or task settings page leaves through the exception thrown by
// rollBackRegistration, so callers have to expect a throw as well as a return value.
int CKOXAdapter::registerProvider(bool overwrite)
{
    const Guard guard(m_mutex);
    if (overwrite) {
        ORV_LOG_INFO(QStringLiteral("Overwriting ORV registration"));
        // A second provider would name the same resources, and pages written
        // afresh would lose the settings: an agent provider that exists is
        // kept, and only what it lacks is made.
        QString provider;
        QString resource;
        QString resourceType;
        QString serverSettings;
        if (findProviderUri(provider, resource, resourceType, serverSettings) != 0)
            checkVmoAccess();
        if (!resource.isEmpty()) {
            ORV_LOG_INFO(QStringLiteral("The ORV provider %1 exists; completing its registration").arg(provider));
            bool uploaded = false;
            if (completeRegistration(uploaded) != 0)
                checkVmoAccess();
            m_providerregistered = true;
            // An upload that failed leaves any marker from an earlier run in place, so
            // finishRegistration tries again.
            if (uploaded)
                clearRegistrationMarker();
            recoverRegistration();
            return 0;
        }
    } else if (m_providerregistered) {
        recoverRegistration();
        return 0;
    }
    ORV_LOG_INFO(QStringLiteral("ORV is not registered in VMO. Registering as a provider"));
    markRegistrationPending();
    if (postProvider() != 0)
        checkVmoAccess();
    ORV_LOG_INFO(QStringLiteral("VMO registration successful"));

    CZQToolsNS agentPage;
    if (createZQToolsNS(agentPage) != 0) {
        ORV_LOG_ERROR(QStringLiteral("Failed to PUT values to %1 page").arg(kAgentDefaultsFile));
        // The number ends up in the recovery file if the provider cannot be removed. It falls as
        // the steps advance: 5 for the agent page, 4 for settings, 2 for task settings.
        rollBackRegistration(5);
    }
    CZQToolsSettingsNS settingsPage;
    if (createZQToolsSettingsNS(settingsPage) != 0) {
        ORV_LOG_ERROR(QStringLiteral("Failed to PUT values to %1/%2 page").arg(kAgentDefaultsFile, kNsSettings));
        rollBackRegistration(4);
    }
    const CZQToolsSystemInventoryNS inventoryPage;
    // A failed inventory page does not undo the provider. It only keeps the marker, and
    // completeRegistration goes over this page again when the registration is finished later.
    const bool inventoryWritten = putSystemInventory(inventoryPage) == 0;
    if (!inventoryWritten)
        ORV_LOG_INFO(QStringLiteral("Unable to PUT default value in zqorv/systeminventory namespace"));
    CTaskSettingsNS taskSettingsPage;
    if (createTaskSettingsNS(taskSettingsPage) != 0) {
        ORV_LOG_ERROR(QStringLiteral("Failed to PUT values to %1/%2 page").arg(kAgentDefaultsFile, kNsTaskSettings));
        rollBackRegistration(2);
    }
    const bool uploaded = uploadRegistriesAndSchemas();

    m_providerregistered = true;
    ORV_LOG_INFO(QStringLiteral("Namespace path=%1\n").arg(m_zqorvuri));
    // What did not go through is sent again at the next start.
    if (inventoryWritten && uploaded)
        clearRegistrationMarker();
    recoverRegistration();
    return 0;
}

// Both uploads are attempted even if the first fails, so missing registries do not hold back the
// schemas. True needs both, and callers use it to decide whether the marker may go.
bool CKOXAdapter::uploadRegistriesAndSchemas()
{
    const Guard guard(m_mutex);
    const bool registries = registerMessageRegistries() == 0;
    if (!registries)
        ORV_LOG_WARN(QStringLiteral("Failed to PUT values to %1 registries").arg(m_registryenuri));
    const bool schemas = registerSchemas() == 0;
    if (!schemas)
        ORV_LOG_WARN(QStringLiteral("Failed to PUT values to %1 schemas").arg(m_schemaenuri));
    return registries && schemas;
}

// The return value speaks for the pages alone. When they are in place but an upload failed, the
// result is 0 with uploaded false, so callers have to look at both before clearing the marker.
int CKOXAdapter::completeRegistration(bool& uploaded)
{
    const Guard guard(m_mutex);
    uploaded = false;
    // The empty name stands for the agent's own top page. It comes first, in the same order as in
    // registerProvider, and the first page that fails stops the walk before any upload.
    for (const QString& page :
         {QString(), RestPageNames::settings(), RestPageNames::systemInventory(), kNsTaskSettings}) {
        const int made = makePageIfMissing(page);
        if (made != 0) {
            ORV_LOG_WARN(QStringLiteral("Unable to finish the ORV registration: page %1 (%2)")
                             .arg(namespaceUri(page, QString(), false))
                             .arg(made));
            return made;
        }
    }
    uploaded = uploadRegistriesAndSchemas();
    return 0;
}

// Returns 0 at once when no marker exists, so it costs nothing after a complete registration. The
// marker survives a failed lookup, page or upload here, which lets a later call pick up the work.
int CKOXAdapter::finishRegistration()
{
    const Guard guard(m_mutex);
    if (!QFileInfo::exists(registrationMarker()))
        return 0;
    ORV_LOG_INFO(QStringLiteral("The last ORV registration did not finish; finishing it"));
    QString provider;
    QString resource;
    QString resourceType;
    QString serverSettings;
    const int lookup = findProviderUri(provider, resource, resourceType, serverSettings);
    if (lookup != 0) {
        ORV_LOG_WARN(
            QStringLiteral("Unable to finish the ORV registration: the provider lookup failed (%1)").arg(lookup));
        return lookup;
    }
    // The flag has to be dropped first: registerProvider(false) returns early while it is set and
    // would post nothing.
    if (resource.isEmpty()) {
        // The provider never reached the controller, or has gone since.
        m_providerregistered = false;
        return registerProvider(false);
    }
    bool uploaded = false;
    const int made = completeRegistration(uploaded);
    if (made != 0)
        return made;
    if (!uploaded)
        return RestResult::kFailed;
    clearRegistrationMarker();
    ORV_LOG_INFO(QStringLiteral("The ORV registration is finished"));
    return 0;
}

// Leaves by an exception on both paths, so the code after a call to it is not reached. It takes no
// lock itself and relies on the one registerProvider holds. A successful deregistration has also
// removed the marker; a failed one leaves it next to the recovery file.
void CKOXAdapter::rollBackRegistration(int sequence)
{
    ORV_LOG_INFO(QStringLiteral("Failed to create one of the ORV pages, trying to deregister ORV provider"));
    if (deregisterProvider() == 0) {
        ORV_LOG_INFO(QStringLiteral("ORV provider deregistered successfully"));
        throw std::runtime_error(
            "Internal error occurred while ORV provider registration, ORV provider deregistered successfully");
    }
    ORV_LOG_ERROR(QStringLiteral("Failed to deregister the external provider ORV"));
    // What a later registration call has still to send.
    CHIntent record;
    // Example: a failed settings page passes 4. recoverRegistration later reads 4, which is not 1,
    // and so sends the registries before the schemas.
    record.setInteger(kJsonRegisterSequence, sequence);
    const QString path = resolved(m_appdir, kOrvRegisterSequenceFile);
    if (CGlobal::writeFileText(record.toJson(), path))
        ORV_LOG_ERROR(QStringLiteral("Recovery file %1 is created").arg(path));
    else
        ORV_LOG_ERROR(QStringLiteral("Recovery file %1 creation failed").arg(path));
    throw std::runtime_error(
        "Internal error occurred while ORV provider registration, but not able to deregister ORV provider");
}

int CKOXAdapter::postProvider()
{
    const Guard guard(m_mutex);
    // The working directory belongs to the whole process, so the change outlasts this call.
    // Relative paths, including a relative application directory, are resolved against it from
    // here on.
    QDir::setCurrent(QString::fromLatin1(FixedPaths::kExecutableDir));
    CHIntent provider;
    if (readJsonFile(resolved(m_appdir, m_providerfile), provider) != 0)
        return 1;
    QByteArray response;
    const int result = performRestOperation(kRedfishOpRawPost, m_providersuri, response, provider);
    // 204 (19), with the new provider's Location, is a created provider too.
    return result == RestResult::kNoContent ? RestResult::kOk : result;
}

// The two languages are separate files here, unlike the schemas, where one file serves both
// locations. If the English one fails, the Japanese one is not sent.
int CKOXAdapter::registerMessageRegistries()
{
    const Guard guard(m_mutex);
    const int result = uploadCompressed(*this, resolved(m_appdir, m_registryenfile), {m_registryenuri});
    if (result != 0)
        return result;
    return uploadCompressed(*this, resolved(m_appdir, m_registryjpfile), {m_registryjpuri});
}

int CKOXAdapter::registerSchemas()
{
    const Guard guard(m_mutex);
    // The rows hold references to the adapter's members, not copies, so the table is valid only
    // inside this call while the lock keeps the members steady.
    const struct {
        const QString& file;
        const QString& japanese;
        const QString& english;
    } plan[] = {
        {m_schemafile, m_schemajpuri, m_schemaenuri},
        {m_settingsschemafile, m_settingsschemajpuri, m_settingsschemaenuri},
        {m_tasksettingsschemafile, m_tasksettingsschemajpuri, m_tasksettingsschemaenuri},
        {m_systeminventoryschemafile, m_systeminventoryschemajpuri, m_systeminventoryschemaenuri},
    };
    // Four files with two locations each make eight PUTs. If the fourth fails, three documents are
    // already stored and four are not tried; a repeated call starts again from the first.
    for (const auto& line : plan) {
        const int result = uploadCompressed(*this, resolved(m_appdir, line.file), {line.japanese, line.english});
        if (result != 0)
            return result;
    }
    return 0;
}

// Reports failures only to the log, so it cannot fail the registration that calls it. Without a
// recovery file it does nothing.
void CKOXAdapter::recoverRegistration()
{
    const Guard guard(m_mutex);
    const QString path = resolved(m_appdir, kOrvRegisterSequenceFile);
    if (!QFileInfo::exists(path))
        return;
    ORV_LOG_INFO(QStringLiteral("ORV recovery file %1 exists attempting to recover message catalogue and schema files")
                     .arg(path));
    CHIntent record;
    if (readJsonFile(path, record) != 0) {
        ORV_LOG_INFO(QStringLiteral("Failed to read from file %1").arg(kOrvRegisterSequenceFile));
        return;
    }
    bool ok = false;
    // A recorded 1 skips the registries and goes straight to the schemas. If the registries fail,
    // the return below keeps the recovery file for another attempt.
    if (record.getInt(kJsonRegisterSequence, ok) != 1 && registerMessageRegistries() != 0) {
        ORV_LOG_ERROR(QStringLiteral("ORV Message Catalog registration failed"));
        return;
    }
    if (registerSchemas() != 0)
        ORV_LOG_WARN(QStringLiteral("Failed to PUT values to %1 schemas").arg(m_schemaenuri));
    ORV_LOG_INFO(QStringLiteral("ORV Message Catalog or schema registration is success during recovery attempt"));
    if (!CGlobal::removeFile(path))
        ORV_LOG_ERROR(QStringLiteral("Failed to delete file %1").arg(path));
}

// Only a provider list that was read and holds no agent provider, or a
// DELETE that went through (200 or 204), is success: an unreadable list
// leaves the provider in place and says so.
int CKOXAdapter::deregisterProvider(bool* registered)
{
    const Guard guard(m_mutex);
    QString provider;
    QString resource;
    QString resourceType;
    QString serverSettings;
    const int found = findProviderUri(provider, resource, resourceType, serverSettings);
    if (found != 0)
        return found;
    // Written only after a successful lookup; on a failed one the caller's value stays as it was.
    // A null pointer means the caller does not ask.
    if (registered)
        *registered = !provider.isEmpty();
    // Starts as success so that a list without the agent skips the DELETE and still clears the
    // marker below.
    int deleted = RestResult::kOk;
    if (!provider.isEmpty()) {
        const CHIntent none;
        QByteArray response;
        deleted = performRestOperation(kRedfishOpRawDelete, provider, response, none);
    }
    // 204 is a DELETE's usual success: nothing left to say about it. With
    // the provider gone, no registration is left to finish.
    if (deleted == RestResult::kOk || deleted == RestResult::kNoContent) {
        clearRegistrationMarker();
        return RestResult::kOk;
    }
    return deleted;
}

int CKOXAdapter::findProviderUri(QString& provider, QString& resource, QString& resourceType, QString& serverSettings)
{
    const Guard guard(m_mutex);
    return m_isredfish ? findProviderUriRedfish(provider, resource, resourceType, serverSettings)
                       : findProviderUriLegacy(provider, resource, resourceType, serverSettings);
}

int CKOXAdapter::findProviderUriRedfish(QString& provider, QString& resource, QString& resourceType,
                                        QString& serverSettings)
{
    return findAgentProvider(*this, m_providersuri, true, provider, resource, resourceType, serverSettings);
}

int CKOXAdapter::findProviderUriLegacy(QString& provider, QString& resource, QString& resourceType,
                                       QString& serverSettings)
{
    return findAgentProvider(*this, m_providersuri, false, provider, resource, resourceType, serverSettings);
}
