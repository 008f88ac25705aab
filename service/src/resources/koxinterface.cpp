/*
 * Keeps one record per controller page in memory and fills it through the adapter when it is first
 * needed. ensureLoaded is the gate: it reads a page whose flag is down and raises the flag on
 * success. invalidateNamespace lowers the flag so that the next ensureLoaded reads again, while
 * isLoaded and getNamespace report what is cached and never contact the controller. The baseline
 * settings page also remembers a failed read, and the task queue has no flag at all.
 */
#include "resources/koxinterface.h"

#include "orv/controllerconstants.h"
#include "orv/messagecodes.h"
#include "resources/schedulestates.h"
#include "rest/koxadapter.h"
#include "rest/restresult.h"

CKOXInterface::CKOXInterface(CKOXAdapter* adapter, bool zephranMode)
    : m_zephranMode(zephranMode), m_adapter(adapter), m_taskQueueCount(0), m_zqToolsLoaded(false),
      m_settingsLoaded(false), m_systemInventoryLoaded(false), m_zqServerSettingsRead(false),
      m_zqServerSettingsPresent(false), m_zqServerSettingsResult(0), m_trTaskSettingsLoaded(false),
      m_taskSettingsLoaded(false), m_scheduleState(CScheduleStates::kIdle), m_updateMode(MessageCode::kLegacyRequest)
{}

// The temporary guard lives until the delegated constructor has finished, so the source stays
// locked while all its members are copied.
CKOXInterface::CKOXInterface(const CKOXInterface& other) : CKOXInterface(other, Guard(other.m_mutex)) {}

// The mutex is left out because it cannot be copied; the new object gets its own. A member added
// to the class must be added here too, or the copy silently starts with its default.
CKOXInterface::CKOXInterface(const CKOXInterface& other, const Guard&)
    : m_zephranMode(other.m_zephranMode), m_zqServerSettings(other.m_zqServerSettings), m_settings(other.m_settings),
      m_systemInventory(other.m_systemInventory), m_zqTools(other.m_zqTools), m_trTaskSettings(other.m_trTaskSettings),
      m_taskSettings(other.m_taskSettings), m_taskQueue(other.m_taskQueue), m_adapter(other.m_adapter),
      m_taskQueueCount(other.m_taskQueueCount), m_zqToolsLoaded(other.m_zqToolsLoaded),
      m_settingsLoaded(other.m_settingsLoaded), m_systemInventoryLoaded(other.m_systemInventoryLoaded),
      m_zqServerSettingsRead(other.m_zqServerSettingsRead), m_zqServerSettingsPresent(other.m_zqServerSettingsPresent),
      m_zqServerSettingsResult(other.m_zqServerSettingsResult), m_trTaskSettingsLoaded(other.m_trTaskSettingsLoaded),
      m_taskSettingsLoaded(other.m_taskSettingsLoaded), m_scheduleState(other.m_scheduleState),
      m_updateMode(other.m_updateMode)
{}

CKOXInterface::~CKOXInterface() {}

CHIntent* CKOXInterface::cachedPage(const QString& page)
{
    // Casting const away is valid because this overload runs on a non-const object; it keeps the
    // table of keys in one place.
    return const_cast<CHIntent*>(static_cast<const CKOXInterface*>(this)->cachedPage(page));
}

const CHIntent* CKOXInterface::cachedPage(const QString& page) const
{
    if (page == kNsZqOrv)
        return &m_zqTools;
    if (page == kNsSettings)
        return &m_settings;
    if (page == kNsSystemInventory)
        return &m_systemInventory;
    if (page == kNsTaskSettings)
        return &m_taskSettings;
    if (page == kNsZqServerSettings)
        return &m_zqServerSettings;
    if (page == kNsTrTaskSettings)
        return &m_trTaskSettings;
    if (page == kNsUpdateTaskQueue)
        return &m_taskQueue;
    // Callers must expect null for an unknown key.
    return nullptr;
}

int CKOXInterface::accessChecked(int result)
{
    // Throws the user's message when the controller cannot be used at all.
    m_adapter->checkVmoAccess();
    return result;
}

int CKOXInterface::loadOwnPage(bool& loaded, const std::function<int()>& read, const std::function<int()>& create)
{
    // The read and create functions fill the cached record themselves; this method only decides
    // whether it counts as loaded. On a failure, or when the access check throws, the flag stays
    // down and the next use tries again.
    int result = read();
    // Without a create function, an empty page is a failure like any other.
    if (result == RestResult::kNoContent && create)
        result = create();
    if (result != 0)
        return accessChecked(result);
    loaded = true;
    return 0;
}

int CKOXInterface::ensureLoaded(const QString& page)
{
    // The typed getters and setters call this with the lock already held, so the mutex has to be
    // recursive.
    const Guard guard(m_mutex);
    if (page == kNsZqOrv && !m_zqToolsLoaded)
        return loadOwnPage(
            m_zqToolsLoaded, [this] { return m_adapter->getZQToolsNS(m_zqTools); },
            [this] { return m_adapter->createZQToolsNS(m_zqTools); });
    if (page == kNsSettings && !m_settingsLoaded)
        return loadOwnPage(
            m_settingsLoaded, [this] { return m_adapter->getZQToolsSettingsNS(m_settings); },
            [this] { return m_adapter->createZQToolsSettingsNS(m_settings); });
    if (page == kNsTaskSettings && !m_taskSettingsLoaded) {
        // Runs ahead of each attempt to load the page, and its result is not looked at: the page
        // is read whatever came of it.
        syncTaskSettingsFromTR();
        // Made at the provider's registration, never here.
        return loadOwnPage(
            m_taskSettingsLoaded, [this] { return m_adapter->getTaskSettingsNS(m_taskSettings); }, nullptr);
    }
    if (page == kNsSystemInventory && !m_systemInventoryLoaded)
        return loadOwnPage(
            m_systemInventoryLoaded, [this] { return m_adapter->getZQToolsSystemInventoryNS(m_systemInventory); },
            [this] { return m_adapter->putSystemInventory(m_systemInventory); });
    if (page == kNsZqServerSettings) {
        // No page is a normal state: the management product is not in use.
        // Until the next invalidation every use gets that read's result, so
        // getters stay neutral and setters write nothing to a missing page.
        if (!m_zqServerSettingsRead) {
            m_zqServerSettingsResult = m_adapter->getBaselineSettings(m_zqServerSettings);
            // Set whatever the result, so a failed read is not repeated on every access; the
            // present flag tells separately whether it succeeded.
            m_zqServerSettingsRead = true;
            m_zqServerSettingsPresent = m_zqServerSettingsResult == 0;
        }
        return m_zqServerSettingsResult;
    }
    if (page == kNsTrTaskSettings && !m_trTaskSettingsLoaded) {
        // Unlike the baseline settings, a failure here is not remembered, so the next call reads
        // again. It also skips the access check, so the caller just gets the result.
        const int result = m_adapter->getTRTaskSettingsNS(m_trTaskSettings);
        m_trTaskSettingsLoaded = result == 0;
        return result;
    }
    // Read afresh on every call, since entries come and go on the controller's side. Without
    // Redfish no read is made and the call ends in 0 with the record as it stands.
    if (page == kNsUpdateTaskQueue && m_adapter->isRedfish())
        return m_adapter->getVMOTaskQueueNS(m_taskQueue);
    // Reached for pages already loaded and for unknown keys alike, so 0 does not prove that a
    // cached record exists; loadedForRead tests the pointer for that reason.
    return 0;
}

void CKOXInterface::invalidateNamespace(const QString& page)
{
    // Only flags change. The old record stays in place, and getNamespace goes on returning it
    // until the next load. The stored baseline result needs no reset, as it is not consulted
    // before a new read replaces it.
    const Guard guard(m_mutex);
    if (page == kNsZqOrv)
        m_zqToolsLoaded = false;
    else if (page == kNsSettings)
        m_settingsLoaded = false;
    else if (page == kNsSystemInventory)
        m_systemInventoryLoaded = false;
    else if (page == kNsZqServerSettings)
        m_zqServerSettingsRead = m_zqServerSettingsPresent = false;
}

bool CKOXInterface::isLoaded(const QString& page) const
{
    const Guard guard(m_mutex);
    if (page == kNsZqOrv)
        return m_zqToolsLoaded;
    if (page == kNsSettings)
        return m_settingsLoaded;
    if (page == kNsSystemInventory)
        return m_systemInventoryLoaded;
    if (page == kNsTaskSettings)
        return m_taskSettingsLoaded;
    if (page == kNsTrTaskSettings)
        return m_trTaskSettingsLoaded;
    // Tells whether the page was found, not whether it was tried: after a failed read this is
    // false, although ensureLoaded will not read again.
    if (page == kNsZqServerSettings)
        return m_zqServerSettingsPresent;
    return false;
}

CHIntent CKOXInterface::getNamespace(const QString& page)
{
    const Guard guard(m_mutex);
    const CHIntent* cached = cachedPage(page);
    // The copy is made before the guard is released. It holds the plain record only, without the
    // page's own derived type.
    return cached ? CHIntent(*cached) : CHIntent();
}
