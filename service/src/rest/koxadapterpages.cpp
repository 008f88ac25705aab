#include "orv/chintent.h"
#include "orv/clock.h"
#include "orv/controllerconstants.h"
#include "orv/log.h"
#include "orv/restoperationconstants.h"
#include "pages/tasksettingsns.h"
#include "pages/zqtoolsns.h"
#include "pages/zqtoolssettingsns.h"
#include "pages/zqtoolssysteminventoryns.h"
#include "rest/koxadapter.h"
#include "rest/restjson.h"
#include "rest/restpages.h"
#include "rest/restresult.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Between the 404s of a page and its last read before it is written again:
// the pause of a failed REST attempt.
constexpr int64_t kMissingPagePauseMs = 2000;

// The base and a segment, joined by one "/"; a base ending in the slashed
// suffix gets the segment and a "/" of its own.
QString joinSegment(const QString& base, const QString& slashedSuffix, const QString& segment)
{
    if (base.endsWith(slashedSuffix, Qt::CaseInsensitive))
        return base + segment + QLatin1Char('/');
    return base + QLatin1Char('/') + segment;
}

const QString& plainRecord()
{
    static const QString name = QStringLiteral("anonymous");
    return name;
}

// The agent's small pages are read again and again, mostly unchanged: the
// record of the last such answer on this thread is given again, as a copy,
// while the controller answers the same bytes for the same class.
constexpr int kMostRememberedBytes = 16 * 1024;

HSharedPtr pageRecord(const QByteArray& text, const QString& className)
{
    struct Last {
        QByteArray text;
        QString className;
        HSharedPtr record;
    };
    thread_local Last last;
    if (last.record && text == last.text && className == last.className)
        return HSharedPtr(last.record->clone());
    HSharedPtr record = recordFromJsonObject(text, className);
    if (!record || text.size() > kMostRememberedBytes)
        return record;
    // text may point into the caller's buffer: the bytes kept are our own.
    last.text = QByteArray(text.constData(), text.size());
    last.className = className;
    last.record = HSharedPtr(record->clone());
    return record;
}

// One GET, the answer from its first "{" on as a record of className.
int getRecord(CKOXAdapter& adapter, const QString& uri, const QString& className, HSharedPtr& out,
              NotFoundMeans notFound = NotFoundMeans::Fault)
{
    QByteArray response;
    const CHIntent none;
    const int result = adapter.performRestOperation(kRedfishOpRawGet, uri, response, none, notFound);
    if (result != 0)
        return result;
    const int brace = response.indexOf('{');
    if (brace < 0)
        return 1;
    const HSharedPtr record =
        pageRecord(QByteArray::fromRawData(response.constData() + brace, response.size() - brace), className);
    if (!record)
        return 1;
    out = record;
    return 0;
}

// Whether the caller's record holds a page (the cache's last read of it):
// an empty record is none.
bool holdsPage(const CHIntent* last)
{
    return last && !last->memberNames().isEmpty();
}

// One of the agent's checked pages written again: the page the caller's
// record holds when it is one that passes the page's check, else its
// defaults.
template <class Page>
int restoreChecked(CKOXAdapter& adapter, const CHIntent* last, int (CKOXAdapter::*put)(const CHIntent&),
                   int (CKOXAdapter::*create)(CHIntent&))
{
    if (holdsPage(last) && passesPageCheck<Page>(*last))
        return (adapter.*put)(*last);
    Page defaults;
    return (adapter.*create)(defaults);
}

// A missing or empty page of the agent written again (last null: from its
// defaults); 71 for a page the agent never makes (the task queue).
int restorePage(CKOXAdapter& adapter, const QString& pageName, const CHIntent* last)
{
    if (pageName.isEmpty())
        return restoreChecked<CZQToolsNS>(adapter, last, &CKOXAdapter::putZQToolsNS, &CKOXAdapter::createZQToolsNS);
    if (pageName == RestPageNames::settings())
        return restoreChecked<CZQToolsSettingsNS>(adapter, last, &CKOXAdapter::putZQToolsSettingsNS,
                                                  &CKOXAdapter::createZQToolsSettingsNS);
    if (pageName == kNsTaskSettings)
        return restoreChecked<CTaskSettingsNS>(adapter, last, &CKOXAdapter::putTaskSettingsNS,
                                               &CKOXAdapter::createTaskSettingsNS);
    if (pageName == RestPageNames::systemInventory()) {
        if (holdsPage(last))
            return adapter.putSystemInventory(*last);
        return adapter.putSystemInventory(CZQToolsSystemInventoryNS());
    }
    return RestResult::kNotFound;
}

// A 404 on one of the agent's pages or on the task queue, after the
// retries. The provider is looked up first: a full registration (every
// page from its defaults) runs only when the controller has no agent
// resource at all. A 404 may pass, so the page is read once more after a
// pause, and only a page that stays missing is written again, as the cache
// last read it when the caller's record holds that, so that Mode, polling
// interval and request state stay as they are. The queue is the
// controller's own: it is never made, its 71 stands.
int repairMissingPage(CKOXAdapter& adapter, const QString& pageName, const QString& uri, const QString& className,
                      HSharedPtr& page, const CHIntent* last)
{
    QString provider;
    QString resource;
    QString resourceType;
    QString serverSettings;
    const int lookup = adapter.findProviderUri(provider, resource, resourceType, serverSettings);
    if (lookup != 0)
        return lookup;
    if (resource.isEmpty()) {
        adapter.registerProvider(false);
        return getRecord(adapter, uri, className, page);
    }
    adapter.recoverRegistration();
    if (pageName == kNsUpdateTaskQueue)
        return RestResult::kNotFound;
    CClock::current()->sleepMs(kMissingPagePauseMs, CClock::Purpose::RestRetry);
    const int again = getRecord(adapter, uri, className, page, NotFoundMeans::Absence);
    if (again != RestResult::kNotFound)
        return again;
    ORV_LOG_WARN(QStringLiteral("The page %1 is missing on the controller; writing it again").arg(uri));
    const int restored = restorePage(adapter, pageName, last);
    if (restored != 0)
        return restored;
    return getRecord(adapter, uri, className, page);
}

// A page by its URI (empty: 1 without a request), with the repair of a 404
// on the agent's own pages and the task queue. The management product's
// pages may be absent: their 404 is taken at once.
int readPage(CKOXAdapter& adapter, const QString& pageName, const QString& uri, const QString& className,
             HSharedPtr& page, const CHIntent* last)
{
    if (uri.isEmpty())
        return 1;
    if (pageName == RestPageNames::serverSettings())
        return getRecord(adapter, uri, className, page, NotFoundMeans::Absence);
    const int result = getRecord(adapter, uri, className, page);
    if (result == RestResult::kNotFound)
        return repairMissingPage(adapter, pageName, uri, className, page, last);
    return result;
}

// A page read as a record of its class and checked; the caller's record
// changes only when both succeed.
template <class Page>
int readChecked(CKOXAdapter& adapter, const QString& pageName, const QString& uri, CHIntent& out,
                const QString& failure)
{
    static const QString className = Page().className();
    HSharedPtr page;
    const int result = readPage(adapter, pageName, uri, className, page, &out);
    if (result == 0 && passesPageCheck<Page>(*page)) {
        out.take(*page);
        return 0;
    }
    ORV_LOG_INFO(failure);
    return result == RestResult::kNoContent ? RestResult::kNoContent : RestResult::kFailed;
}

}  // namespace

QString CKOXAdapter::namespaceUri(const QString& pageName, const QString& subPage, bool withTaskQueue) const
{
    if (pageName == RestPageNames::serverSettings()) {
        if (m_zqserversettingsuri.isEmpty() || subPage.isEmpty())
            return m_zqserversettingsuri;
        // The management product's task settings are the page "tasksettings".
        const QString segment =
            subPage.compare(kNsTrTaskSettings, Qt::CaseInsensitive) == 0 ? kNsTaskSettings : subPage;
        return joinSegment(m_zqserversettingsuri, kZqServerSettingsProviderPathSlash, segment);
    }
    if (withTaskQueue && pageName == kNsUpdateTaskQueue)
        return kRedfishUpdateTaskQueueUri;
    if (pageName.isEmpty() || m_zqorvuri.isEmpty())
        return m_zqorvuri;
    return joinSegment(m_zqorvuri, kZqOrvProviderPathSlash, pageName);
}

int CKOXAdapter::readNamespace(const QString& pageName, CHIntent* record, const QString& subPage)
{
    const Guard guard(m_mutex);
    HSharedPtr page;
    const int result = readPage(*this, pageName, namespaceUri(pageName, subPage, true), plainRecord(), page, record);
    if (result == 0 && record)
        record->take(*page);
    return result;
}

int CKOXAdapter::performGet(const QString& uri, QSharedPointer<CHIntent>& out)
{
    const Guard guard(m_mutex);
    return getRecord(*this, uri, plainRecord(), out);
}

int CKOXAdapter::getResource(const QString& uri, QSharedPointer<CHIntent>& out)
{
    return performGet(uri, out);
}

int CKOXAdapter::getZQToolsNS(CHIntent& out)
{
    const Guard guard(m_mutex);
    return readChecked<CZQToolsNS>(*this, QString(), namespaceUri(QString(), QString(), true), out,
                                   QStringLiteral("Failed to get data from orv name space"));
}

int CKOXAdapter::getZQToolsSettingsNS(CHIntent& out)
{
    const Guard guard(m_mutex);
    return readChecked<CZQToolsSettingsNS>(*this, RestPageNames::settings(),
                                           namespaceUri(RestPageNames::settings(), QString(), true), out,
                                           QStringLiteral("Failed to get data from orv settings name space"));
}

int CKOXAdapter::getTaskSettingsNS(CHIntent& out)
{
    const Guard guard(m_mutex);
    return readChecked<CTaskSettingsNS>(*this, kNsTaskSettings, namespaceUri(kNsTaskSettings, QString(), true), out,
                                        QStringLiteral("Failed to get data from orv tasksettings name space"));
}

int CKOXAdapter::getZQToolsSystemInventoryNS(CHIntent& out)
{
    const Guard guard(m_mutex);
    ORV_LOG_INFO(QStringLiteral("Reading from SystemInventory KOX"));
    return readNamespace(RestPageNames::systemInventory(), &out, QString());
}

int CKOXAdapter::getBaselineSettings(CHIntent& out)
{
    const Guard guard(m_mutex);
    return readNamespace(RestPageNames::serverSettings(), &out, kNsFirmwareDriverBaselineSettings);
}

int CKOXAdapter::getTRTaskSettingsNS(CHIntent& out)
{
    const Guard guard(m_mutex);
    return readNamespace(RestPageNames::serverSettings(), &out, kNsTrTaskSettings);
}

int CKOXAdapter::getVMOTaskQueueNS(CHIntent& out)
{
    const Guard guard(m_mutex);
    if (!m_isredfish) {
        ORV_LOG_INFO(QStringLiteral("Skip reading Vmo Task Queue as system is not a Vor10 system"));
        return 0;
    }
    HSharedPtr queue;
    const int result = readPage(*this, kNsUpdateTaskQueue, namespaceUri(kNsUpdateTaskQueue, QString(), true),
                                plainRecord(), queue, nullptr);
    if (result == 0)
        out.take(*queue);
    else
        ORV_LOG_INFO(QStringLiteral("Failed to get data from vmo task queue name space"));
    return result;
}

int CKOXAdapter::makePageIfMissing(const QString& pageName)
{
    const Guard guard(m_mutex);
    const QString uri = namespaceUri(pageName, QString(), false);
    if (uri.isEmpty())
        return 1;
    HSharedPtr page;
    const int read = getRecord(*this, uri, plainRecord(), page, NotFoundMeans::Absence);
    if (read != RestResult::kNoContent && read != RestResult::kNotFound)
        return read;
    return restorePage(*this, pageName, nullptr);
}

bool CKOXAdapter::canReadZQToolsNS()
{
    const Guard guard(m_mutex);
    CZQToolsNS page;
    return readNamespace(QString(), &page, QString()) == 0;
}
