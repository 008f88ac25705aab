/*
 * Finds the controller's virtual media device for a media type, reports whether an image is
 * inserted, and inserts or ejects one. The lookup walks from the managers collection over each
 * manager's virtual media collection to the devices, and remembers the link it finds in
 * m_virtualmediauris. Insert and eject then patch that device, and a 204 answer is checked by
 * reading the device back. The methods hold the recursive mutex throughout, so they can call each
 * other and performGet while the cache stays consistent.
 */
#include "orv/chintent.h"
#include "orv/controllerconstants.h"
#include "orv/log.h"
#include "orv/restoperationconstants.h"
#include "rest/koxadapter.h"
#include "rest/restresult.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

const QString kImage = QStringLiteral("Image");
const QString kOem = QStringLiteral("Oem");
const QString kBootOnNextServerReset = QStringLiteral("BootOnNextServerReset");
const QString kConnectionLimitText = QStringLiteral("Maximum number of connections are already established");

// A link of controller JSON: only a text counts, never a number or a record.
QString linkOf(const CHIntent& record, bool& ok)
{
    ok = record.memberType(kJsonOdataId) == QMetaType::QString;
    return ok ? record.getString(kJsonOdataId, ok) : QString();
}

const QString kNextLink = QStringLiteral("Members@odata.nextLink");
// More pages of one collection than any controller has devices.
constexpr int kMaxCollectionPages = 64;

// The "@odata.id" links of a collection's "Members" (a single object taken
// as a list of one); entries without one are skipped. A service that pages
// its collections names the next page in "Members@odata.nextLink": those
// pages are read too, until one cannot be.
QStringList memberLinks(CKOXAdapter& adapter, QSharedPointer<CHIntent> collection)
{
    QStringList links;
    // Next-page links already followed. They bound the walk and also stop it when a page names an
    // earlier one again, which would otherwise repeat its members.
    QStringList pages;
    while (collection && pages.size() < kMaxCollectionPages) {
        // Changes the caller's record in place, so that the loop below can treat a lone object and
        // an array alike.
        collection->convertMemberToList(kJsonMembers);
        bool ok = false;
        for (const HSharedPtr& member : collection->getHIntentList(kJsonMembers, ok)) {
            bool linkOk = false;
            const QString link = member ? linkOf(*member, linkOk) : QString();
            if (linkOk && !link.isEmpty())
                links.append(link);
        }
        const QString next =
            collection->memberType(kNextLink) == QMetaType::QString ? collection->getString(kNextLink, ok) : QString();
        if (next.isEmpty() || pages.contains(next))
            break;
        pages.append(next);
        QSharedPointer<CHIntent> page;
        // A page that cannot be read leaves collection null and ends the loop. The links gathered
        // so far are still returned, so the caller cannot tell a shortened list from a complete
        // one.
        collection = adapter.performGet(next, page) == 0 ? page : QSharedPointer<CHIntent>();
    }
    return links;
}

// The device an insert or eject goes to; false (and logged) when none.
bool deviceForChange(CKOXAdapter& adapter, const QString& mediaType, QString& uri)
{
    const int found = adapter.getVirtualMediaUri(uri, mediaType);
    ORV_LOG_INFO(QStringLiteral("Virtual Media path:%1").arg(uri));
    if (found == 0)
        return true;
    ORV_LOG_INFO(QStringLiteral("Not able to retreive the virtual media path"));
    return false;
}

// Only a real true counts: a text "no" would read as true.
bool insertedOf(const CHIntent& device)
{
    bool ok = false;
    return device.memberType(kJsonInserted) == QMetaType::Bool && device.getBool(kJsonInserted, ok) && ok;
}

// A change answered 204 (19) says nothing of the device: it is done (0)
// when the device now shows the image inserted, or none after an eject.
int confirmedChange(CKOXAdapter& adapter, int result, const QString& uri, const QString& imageUrl)
{
    // Every other result, 0 included, passes through without a read of the device.
    if (result != RestResult::kNoContent)
        return result;
    QSharedPointer<CHIntent> device;
    const int read = adapter.performGet(uri, device);
    const bool readOk = read == 0 && device;
    bool ok = false;
    const QString image =
        readOk && device->memberType(kImage) == QMetaType::QString ? device->getString(kImage, ok) : QString();
    const bool inserted = readOk && insertedOf(*device);
    // An empty imageUrl selects the eject check, which looks at the inserted state alone. After an
    // insert, the device must be inserted and its Image must equal the requested URL exactly; a
    // device still showing another image gives 1.
    if (readOk && (imageUrl.isEmpty() ? !inserted : inserted && image == imageUrl))
        return 0;
    ORV_LOG_INFO(QStringLiteral("A change answered 204 is not shown by the device (%1): %2").arg(read).arg(uri));
    return 1;
}

}  // namespace

int CKOXAdapter::getVirtualMediaUri(QString& uri, const QString& mediaType)
{
    const Guard guard(m_mutex);
    return findVirtualMediaUri(uri, mediaType);
}

int CKOXAdapter::findVirtualMediaUri(QString& uri, const QString& mediaType)
{
    const Guard guard(m_mutex);
    // The cache key is lower case, so "DVD" and "dvd" share one entry, in line with the
    // case-insensitive comparison of media types below.
    const QString key = mediaType.toLower();
    // A remembered link is returned without asking the controller again; whether the device still
    // answers shows only when the caller uses it.
    const auto cached = m_virtualmediauris.constFind(key);
    if (cached != m_virtualmediauris.constEnd()) {
        uri = cached.value();
        return 0;
    }
    QSharedPointer<CHIntent> managers;
    const int listed = performGet(m_managersuri, managers);
    if (listed != 0 || !managers)
        return listed != 0 ? listed : 1;
    // Stays 1 when everything was readable but no device offers the type. Otherwise the latest
    // failure wins: if one device read returns 71 and no later read fails or matches, the caller
    // gets 71.
    int lastFailure = 1;
    // A manager, collection or device that cannot be read is skipped.
    auto get = [&](const QString& link, QSharedPointer<CHIntent>& out) {
        const int result = performGet(link, out);
        if (result == 0 && out)
            return true;
        // A result of 0 without a record counts as failure 1, so that lastFailure never becomes 0
        // and a fruitless search cannot look like success.
        lastFailure = result != 0 ? result : 1;
        return false;
    };
    for (const QString& managerLink : memberLinks(*this, managers)) {
        QSharedPointer<CHIntent> manager;
        if (!get(managerLink, manager))
            continue;
        bool ok = false;
        const HSharedPtr media = manager->getHIntent(kJsonVirtualMedia, ok);
        const QString mediaLink = ok && media ? linkOf(*media, ok) : QString();
        QSharedPointer<CHIntent> devices;
        // A manager without a usable virtual media link is passed over and leaves lastFailure
        // alone; only a failed read changes it.
        if (!ok || mediaLink.isEmpty() || !get(mediaLink, devices))
            continue;
        for (const QString& deviceLink : memberLinks(*this, devices)) {
            QSharedPointer<CHIntent> device;
            if (!get(deviceLink, device))
                continue;
            // A device may give its media types as a single text; as a list of one it goes through
            // the same search.
            device->convertMemberToList(kJsonMediaTypes);
            if (device->getStringListValue(kJsonMediaTypes, ok).contains(mediaType, Qt::CaseInsensitive)) {
                // The first matching device in the controller's order wins. Only hits are
                // remembered, so a failed search walks the managers again next time.
                m_virtualmediauris.insert(key, deviceLink);
                uri = deviceLink;
                return 0;
            }
        }
    }
    // Clears whatever the caller passed in, so no old link survives a failed search.
    uri.clear();
    return lastFailure;
}

bool CKOXAdapter::getVirtualMediaStatus(const QString& mediaType)
{
    // False covers both "nothing inserted" and "could not be found out"; only the log tells the
    // two apart.
    const Guard guard(m_mutex);
    QString uri;
    const int found = findVirtualMediaUri(uri, mediaType);
    ORV_LOG_INFO(QStringLiteral("Virtual Media path:%1").arg(uri));
    if (found != 0) {
        ORV_LOG_INFO(QStringLiteral("Unable to get Virtual Media path"));
        return false;
    }
    QSharedPointer<CHIntent> device;
    const int result = performGet(uri, device);
    if (result != 0 || !device) {
        ORV_LOG_INFO(QStringLiteral("GET REST call error code = %1 for %2").arg(result).arg(uri));
        return false;
    }
    const bool inserted = insertedOf(*device);
    ORV_LOG_INFO(QStringLiteral("Vmo Virtual media is mounted :%1").arg(inserted ? "YES" : "NO"));
    return inserted;
}

int CKOXAdapter::insertVirtualMedia(const QString& imageUrl, const QString& mediaType)
{
    const Guard guard(m_mutex);
    // Returns 0 once the change is done, 1 when no device is found or a 204 is not borne out by
    // the device, kConnectionLimit for the one recognized refusal, and otherwise the result of the
    // REST operation.
    QString uri;
    if (!deviceForChange(*this, mediaType, uri))
        return 1;
    CHIntent body;
    body.setString(kImage, imageUrl);
    // For a DVD the body becomes {"Image": url, "Oem": {m_oemname: {"BootOnNextServerReset":
    // false}}}, telling the controller not to boot from it at the next reset. Other media types
    // send the Image alone.
    if (mediaType.compare(QStringLiteral("DVD"), Qt::CaseInsensitive) == 0) {
        const HSharedPtr boot(new CHIntent());
        boot->setBool(kBootOnNextServerReset, false);
        const HSharedPtr oem(new CHIntent());
        oem->setHIntent(m_oemname, boot, false);
        body.setHIntent(kOem, oem, false);
    }
    QByteArray response;
    const int result = performRestOperation(kRedfishOpRawPatch, uri, response, body);
    // The result code alone does not say why the request was refused, so the answer's text is
    // searched. A bad request without that sentence is returned as kBadRequest.
    if (result == RestResult::kBadRequest &&
        QString::fromUtf8(response).contains(kConnectionLimitText, Qt::CaseInsensitive))
        return RestResult::kConnectionLimit;
    return confirmedChange(*this, result, uri, imageUrl);
}

int CKOXAdapter::ejectVirtualMedia(const QString& mediaType)
{
    const Guard guard(m_mutex);
    QString uri;
    if (!deviceForChange(*this, mediaType, uri))
        return 1;
    // The body needs an explicit JSON null for Image, so it is parsed from text instead of being
    // built with setString as for an insert.
    const HSharedPtr body = CHIntent::fromJson(QStringLiteral("{\"Image\": null}"));
    if (!body) {
        ORV_LOG_INFO(QStringLiteral("json hintent is null"));
        return 1;
    }
    QByteArray response;
    // The empty QString asks confirmedChange for the eject check: a 204 becomes 0 only when the
    // device reads back as not inserted.
    const int result =
        confirmedChange(*this, performRestOperation(kRedfishOpRawPatch, uri, response, *body), uri, QString());
    ORV_LOG_INFO(QStringLiteral("ret:%1").arg(result));
    return result;
}
