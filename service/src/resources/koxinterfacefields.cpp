#include "orv/controllerconstants.h"
#include "orv/log.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"

#include <stdexcept>

namespace {

// Type codes of the adapter's one-member writers.
enum TypeCode { kBoolCode = 0, kIntegerCode = 1, kDoubleCode = 2, kTextCode = 3, kRecordCode = 5, kListCode = 6 };

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toUtf8().toStdString());
}

[[noreturn]] void unreadable(const QString& page, const QString& member)
{
    fail(QStringLiteral("Unable to read %1 from %2 name space").arg(member, page));
}

// The pages a value setter writes; any other key is left alone.
bool isWritable(const QString& page)
{
    return page == kNsZqOrv || page == kNsSettings || page == kNsSystemInventory || page == kNsZqServerSettings ||
           page == kNsTrTaskSettings || page == kNsTaskSettings;
}

const CHIntent& emptyRecord()
{
    static const CHIntent empty;
    return empty;
}

}  // namespace

void CKOXInterface::checkFieldType(const CHIntent& record, const QString& member, int expectedType)
{
    if (member.isEmpty())
        fail(QStringLiteral("Field %1 is missing while reading from Vmo").arg(member));
    if (record.memberType(member) != expectedType)
        fail(QStringLiteral("Type mismatch when reading field %1 from Vmo").arg(member));
}

const CHIntent* CKOXInterface::loadedForRead(const QString& page)
{
    if (ensureLoaded(page) != 0)
        return nullptr;
    const CHIntent* cached = cachedPage(page);
    // A key that names no page reads as an empty record.
    return cached ? cached : &emptyRecord();
}

int CKOXInterface::getInt(const QString& page, const QString& member)
{
    const Guard guard(m_mutex);
    const CHIntent* record = loadedForRead(page);
    if (!record)
        return 0;
    checkFieldType(*record, member, QMetaType::LongLong);
    bool ok = false;
    const int value = record->getInt(member, ok);
    if (!ok)
        unreadable(page, member);
    return value;
}

QString CKOXInterface::getString(const QString& page, const QString& member)
{
    const Guard guard(m_mutex);
    const CHIntent* record = loadedForRead(page);
    if (!record)
        return QString();
    checkFieldType(*record, member, QMetaType::QString);
    bool ok = false;
    const QString value = record->getString(member, ok);
    if (!ok)
        unreadable(page, member);
    return value;
}

bool CKOXInterface::getBool(const QString& page, const QString& member)
{
    const Guard guard(m_mutex);
    const CHIntent* record = loadedForRead(page);
    if (!record)
        return false;
    checkFieldType(*record, member, QMetaType::Bool);
    bool ok = false;
    const bool value = record->getBool(member, ok);
    if (!ok)
        unreadable(page, member);
    return value;
}

double CKOXInterface::getDouble(const QString& page, const QString& member)
{
    const Guard guard(m_mutex);
    const CHIntent* record = loadedForRead(page);
    if (!record)
        return 0;
    checkFieldType(*record, member, QMetaType::Double);
    bool ok = false;
    const double value = record->getDouble(member, ok);
    if (!ok)
        unreadable(page, member);
    return value;
}

HSharedPtr CKOXInterface::getHIntent(const QString& page, const QString& member)
{
    const Guard guard(m_mutex);
    const CHIntent* record = loadedForRead(page);
    bool ok = false;
    return record ? record->getHIntent(member, ok) : HSharedPtr();
}

HIntentList CKOXInterface::getHIntentList(const QString& page, const QString& member)
{
    const Guard guard(m_mutex);
    const CHIntent* record = loadedForRead(page);
    bool ok = false;
    return record ? record->getHIntentList(member, ok) : HIntentList();
}

QStringList CKOXInterface::getStringList(const QString& page, const QString& member)
{
    const Guard guard(m_mutex);
    const CHIntent* record = loadedForRead(page);
    bool ok = false;
    return record ? record->getStringList(member, ok) : QStringList();
}

bool CKOXInterface::hasField(const QString& page, const QString& member)
{
    const Guard guard(m_mutex);
    const CHIntent* record = loadedForRead(page);
    return record && record->hasMember(member);
}

int CKOXInterface::writeMember(const QString& page, const CHIntent& record, const QString& member, int typeCode)
{
    if (page == kNsZqOrv)
        return m_adapter->patchZQToolsProperty(record, member, typeCode);
    if (page == kNsSettings)
        return m_adapter->patchZQToolsSettingsProperty(record, member, typeCode);
    if (page == kNsZqServerSettings)
        return m_adapter->patchBaselineSettingsProperty(record, member, typeCode);
    if (page == kNsTaskSettings)
        return m_adapter->patchTaskSettingsProperty(record, member, typeCode);
    // The inventory page has no one-member write; the management product's
    // task page is written as a whole record.
    if (page == kNsSystemInventory)
        return m_adapter->putZQToolsSystemInventoryNS(record);
    return m_adapter->patchTRTaskSettingsNS(record);
}

int CKOXInterface::storeAndWrite(const QString& page, const QString& member, int typeCode,
                                 const std::function<bool(const CHIntent&)>& unchanged,
                                 const std::function<bool(CHIntent&)>& store)
{
    const Guard guard(m_mutex);
    const int loaded = ensureLoaded(page);
    if (loaded != 0)
        return loaded;
    if (!isWritable(page))
        return 0;
    CHIntent& record = *cachedPage(page);
    if (unchanged && unchanged(record))
        return 0;
    const QVariant before = record.value(member);
    if (!store(record)) {
        ORV_LOG_ERROR(QStringLiteral("Unable to set %1 in %2 name space: the member holds a value of another type")
                          .arg(member, page));
        return 1;
    }
    const int result = writeMember(page, record, member, typeCode);
    if (result != 0) {
        // The controller did not take it: the cache goes on showing what the
        // controller holds, so the same value is sent again next time.
        record.removeMember(member);
        if (before.isValid())
            record.setValue(member, before);
        ORV_LOG_INFO(QStringLiteral("Writing %1 to %2 name space failed with %3; the cached value is kept")
                         .arg(member, page)
                         .arg(result));
    }
    return result;
}

// A missing member reads as the record model's sentinel, so an empty text or
// false onto a missing member is no change.
int CKOXInterface::setString(const QString& page, const QString& member, const QString& value)
{
    return storeAndWrite(
        page, member, kTextCode,
        [&](const CHIntent& record) {
            bool ok = false;
            return record.getString(member, ok) == value;
        },
        [&](CHIntent& record) { return record.setString(member, value); });
}

int CKOXInterface::setInt(const QString& page, const QString& member, int value)
{
    return storeAndWrite(
        page, member, kIntegerCode,
        [&](const CHIntent& record) {
            bool ok = false;
            return record.getLongLong(member, ok) == value;
        },
        [&](CHIntent& record) { return record.setLongLong(member, value); });
}

int CKOXInterface::setBool(const QString& page, const QString& member, bool value)
{
    return storeAndWrite(
        page, member, kBoolCode,
        [&](const CHIntent& record) {
            bool ok = false;
            return record.getBool(member, ok) == value;
        },
        [&](CHIntent& record) { return record.setBool(member, value); });
}

int CKOXInterface::setDouble(const QString& page, const QString& member, double value)
{
    return storeAndWrite(
        page, member, kDoubleCode,
        [&](const CHIntent& record) {
            bool ok = false;
            // Exact: any other value replaces the controller's.
            return record.getDouble(member, ok) == value;
        },
        [&](CHIntent& record) { return record.setDouble(member, value); });
}

int CKOXInterface::setHIntent(const QString& page, const QString& member, const HSharedPtr& value)
{
    return storeAndWrite(page, member, kRecordCode, nullptr,
                         [&](CHIntent& record) { return record.setHIntent(member, value, false); });
}

int CKOXInterface::setHIntentList(const QString& page, const QString& member, const HIntentList& value)
{
    return storeAndWrite(page, member, kListCode, nullptr,
                         [&](CHIntent& record) { return record.setHIntentList(member, value, false); });
}
