/*
 * Keeps local copies of the controller's settings pages, hands them out by value and writes
 * changed pages back through the adapter. Getters load a page under the mutex and then copy it.
 * Setters go through replaceAndWrite, so a refused write leaves the cache as it was. The task
 * settings sync chains a getter and a setter while it holds the mutex itself, so the guard has to
 * allow re-entry by the same thread.
 */
#include "orv/controllerconstants.h"
#include "orv/log.h"
#include "orv/logger.h"
#include "orv/processstate.h"
#include "pages/tasksettingsmembers.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"

// The cached page comes in by reference and is copied only at the return, after ensureLoaded, so
// the caller gets what the load put there.
template <class Page> Page CKOXInterface::loadedCopy(const QString& key, const Page& cached)
{
    const Guard guard(m_mutex);
    // A page that cannot be loaded is copied as it is cached.
    ensureLoaded(key);
    return cached;
}

CZQToolsNS CKOXInterface::getZQToolsNS()
{
    return loadedCopy(kNsZqOrv, m_zqTools);
}

CZQToolsSettingsNS CKOXInterface::getZQToolsSettingsNS()
{
    return loadedCopy(kNsSettings, m_settings);
}

COperatingSystemSettingsNS CKOXInterface::getOperatingSystemSettingsNS()
{
    return loadedCopy(kNsZqServerSettings, m_zqServerSettings);
}

CTRTaskSettingsNS CKOXInterface::getTRTaskSettingsNS()
{
    return loadedCopy(kNsTrTaskSettings, m_trTaskSettings);
}

CTaskSettingsNS CKOXInterface::getTaskSettingsNS()
{
    return loadedCopy(kNsTaskSettings, m_taskSettings);
}

// Unlike loadedCopy, this tells the caller when the page is not loaded: it returns 1 and leaves
// out untouched.
int CKOXInterface::getZQToolsSystemInventoryNS(CZQToolsSystemInventoryNS& out)
{
    const Guard guard(m_mutex);
    ensureLoaded(kNsSystemInventory);
    if (!m_systemInventoryLoaded)
        return 1;
    out.assign(m_systemInventory);
    ORV_LOG_INFO(QStringLiteral("Reading from the System Inventory KOX"));
    if (orvState().g_logger)
        orvState().g_logger->flushAudit();
    return 0;
}

// The caller must hold the mutex, since cached is one of the shared pages. The adapter's code is
// returned unchanged, and any value but 0 leaves the cache alone.
int CKOXInterface::replaceAndWrite(CHIntent& cached, const CHIntent& page,
                                   const std::function<int(const CHIntent&)>& write)
{
    // The cache shows what the controller holds, not what it refused: the
    // page is written first and copied in only once it was taken, so no
    // copy of the old page is kept beside it.
    const int result = write(page);
    if (result == 0)
        cached.assign(page);
    return result;
}

int CKOXInterface::setZQToolsNS(const CZQToolsNS& page)
{
    const Guard guard(m_mutex);
    return replaceAndWrite(m_zqTools, page, [this](const CHIntent& r) { return m_adapter->putZQToolsNS(r); });
}

int CKOXInterface::setZQToolsSettingsNS(const CZQToolsSettingsNS& page)
{
    const Guard guard(m_mutex);
    return replaceAndWrite(m_settings, page, [this](const CHIntent& r) { return m_adapter->putZQToolsSettingsNS(r); });
}

int CKOXInterface::setZQToolsSystemInventoryNS(const CZQToolsSystemInventoryNS& page)
{
    const Guard guard(m_mutex);
    return replaceAndWrite(m_systemInventory, page,
                           [this](const CHIntent& r) { return m_adapter->putZQToolsSystemInventoryNS(r); });
}

int CKOXInterface::setTaskSettingsNS(const CTaskSettingsNS& page)
{
    const Guard guard(m_mutex);
    return replaceAndWrite(m_taskSettings, page, [this](const CHIntent& r) { return m_adapter->putTaskSettingsNS(r); });
}

int CKOXInterface::setTRTaskSettingsNS(const CTRTaskSettingsNS& page)
{
    const Guard guard(m_mutex);
    return replaceAndWrite(m_trTaskSettings, page,
                           [this](const CHIntent& r) { return m_adapter->patchTRTaskSettingsNS(r); });
}

// The type member has a different key under Redfish, so the adapter is asked which one applies. A
// page without it gives a null string.
QString CKOXInterface::getZQToolsNSType()
{
    const Guard guard(m_mutex);
    ensureLoaded(kNsZqOrv);
    bool ok = false;
    const QString value = m_zqTools.getString(m_adapter->isRedfish() ? kJsonOdataType : kJsonType, ok);
    return ok ? value : QString();
}

// Returns 1 with nothing written when the product's page is invalid or its list cannot be read,
// otherwise the result of the write.
int CKOXInterface::syncTaskSettingsFromTR()
{
    const Guard guard(m_mutex);
    const CTRTaskSettingsNS product = getTRTaskSettingsNS();
    if (!product.validate()) {
        ORV_LOG_WARN(QStringLiteral("Invalid data found in zqserversetting/tasksettings"));
        return 1;
    }
    HIntentList tasks;
    if (!product.taskList(tasks)) {
        ORV_LOG_WARN(QStringLiteral("Unable to read TaskSettings from zqserversetting/tasksettings"));
        return 1;
    }
    // Built from a new page, not from m_taskSettings, so members cached there are not carried into
    // the write.
    CTaskSettingsNS agent;
    agent.setHIntentList(TaskSettingsMembers::kTaskSettings, tasks, false);
    return setTaskSettingsNS(agent);
}

// Judges the page as it is cached; no load is started here.
int CKOXInterface::validateBaselineSettings() const
{
    const Guard guard(m_mutex);
    return COperatingSystemSettingsNS::validateMembers(m_zqServerSettings);
}
