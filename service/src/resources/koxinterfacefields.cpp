#include "orv/controllerconstants.h"
#include "orv/log.h"
#include "pages/recordchecks.h"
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
    // A real without a fraction reads as its integer, as the page checks
    // take it.
    const bool integerRead = expectedType == QMetaType::LongLong && CRecordChecks::holdsInteger(record, member);
    if (record.memberType(member) != expectedType && !integerRead)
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

template <class T>
T CKOXInterface::getChecked(const QString& page, const QString& member, int type,
                            T (CHIntent::*get)(QString, bool&) const)
{
    const Guard guard(m_mutex);
    const CHIntent* record = loadedForRead(page);
    if (!record)
        return T();
    checkFieldType(*record, member, type);
    bool ok = false;
    T value = (record->*get)(member, ok);
    if (!ok)
        unreadable(page, member);
    return value;
}

int CKOXInterface::getInt(const QString& page, const QString& member)
{
    return getChecked(page, member, QMetaType::LongLong, &CHIntent::getInt);
}

QString CKOXInterface::getString(const QString& page, const QString& member)
{
    return getChecked(page, member, QMetaType::QString, &CHIntent::getString);
}

bool CKOXInterface::getBool(const QString& page, const QString& member)
{
    return getChecked(page, member, QMetaType::Bool, &CHIntent::getBool);
}

double CKOXInterface::getDouble(const QString& page, const QString& member)
{
    return getChecked(page, member, QMetaType::Double, &CHIntent::getDouble);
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

template <class T>
int CKOXInterface::setCompared(const QString& page, const QString& member, const T& value, int typeCode,
                               T (CHIntent::*get)(QString, bool&) const, bool (CHIntent::*set)(QString, T))
{
    // A missing member reads as the record model's sentinel, so an empty
    // text or false onto a missing member is no change. Doubles compare
    // exactly: any other value replaces the controller's.
    return storeAndWrite(
        page, member, typeCode,
        [&](const CHIntent& record) {
            bool ok = false;
            return (record.*get)(member, ok) == value;
        },
        [&](CHIntent& record) { return (record.*set)(member, value); });
}

int CKOXInterface::setString(const QString& page, const QString& member, const QString& value)
{
    return setCompared(page, member, value, kTextCode, &CHIntent::getString, &CHIntent::setString);
}

int CKOXInterface::setInt(const QString& page, const QString& member, int value)
{
    return setCompared(page, member, qlonglong(value), kIntegerCode, &CHIntent::getLongLong, &CHIntent::setLongLong);
}

int CKOXInterface::setBool(const QString& page, const QString& member, bool value)
{
    return setCompared(page, member, value, kBoolCode, &CHIntent::getBool, &CHIntent::setBool);
}

int CKOXInterface::setDouble(const QString& page, const QString& member, double value)
{
    return setCompared(page, member, value, kDoubleCode, &CHIntent::getDouble, &CHIntent::setDouble);
}

int CKOXInterface::setHIntent(const QString& page, const QString& member, const HSharedPtr& value)
{
    return storeAndWrite(page, member, kRecordCode, nullptr,
                         [&](CHIntent& record) { return record.setHIntent(member, value, false); });
}

int CKOXInterface::setHIntentList(const QString& page, const QString& member, const HIntentList& value)
{
    return storeAndWrite(page, member, kListCode, nullptr, [&](CHIntent& record) {
        if (record.setHIntentList(member, value, false))
            return true;
        // A page's empty array reads as an empty string list, its null as the
        // text "null": neither holds a value of another kind, so the records
        // take their place. A list or text with content is still refused.
        bool ok = false;
        const bool emptied =
            record.listSize(member) == 0 || (record.memberType(member) == QMetaType::QString &&
                                             record.getStringValue(member, ok) == QLatin1String("null"));
        if (!emptied)
            return false;
        record.removeMember(member);
        return record.setHIntentList(member, value, false);
    });
}
