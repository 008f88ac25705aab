/*
 * Writes the agent's pages on the controller, either whole with PUT or one member at a time with
 * PATCH. The create methods load a defaults file and pass the record to the matching put method,
 * which for most pages checks it against the page type first. The patch methods build a record
 * holding a single member of the expected type. Both ways meet in putIntoNamespace, which turns
 * page and sub page into an address and hands over to writePage; a record refused before that
 * returns 1 and nothing is sent.
 */
#include "orv/agentfileconstants.h"
#include "orv/chintent.h"
#include "orv/controllerconstants.h"
#include "orv/globalconsole.h"
#include "orv/globalfiles.h"
#include "orv/log.h"
#include "orv/orvversion.h"
#include "orv/restoperationconstants.h"
#include "orv/tasksettingsfileconstants.h"
#include "pages/tasksettingsns.h"
#include "pages/zqorvmembers.h"
#include "pages/zqtoolsns.h"
#include "pages/zqtoolssettingsns.h"
#include "rest/koxadapter.h"
#include "rest/restjson.h"
#include "rest/restpages.h"

#include <QDir>

#include <climits>

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Page selects the check at compile time and cannot be deduced from the arguments, so each caller
// has to name it.
template <class Page>
int putChecked(CKOXAdapter& adapter, const CHIntent& record, const QString& pageName, const QString& failure)
{
    if (!passesPageCheck<Page>(record)) {
        ORV_LOG_INFO(failure);
        return 1;
    }
    return adapter.putIntoNamespace(record, pageName, kRedfishOpRawPut, QString());
}

int patchProperty(CKOXAdapter& adapter, const CHIntent& source, const QString& name, int typeCode,
                  const QString& pageName, const QString& subPage)
{
    CHIntent patch;
    // The patch holds just the named member, so the request does not carry the source's other
    // members.
    if (!adapter.buildPropertyPatch(source, patch, name, typeCode))
        return 1;
    return adapter.putIntoNamespace(patch, pageName, kRedfishOpRawPatch, subPage);
}

// A default-values file, relative to the application directory, into the record.
bool readDefaults(CKOXAdapter& adapter, const QString& appDir, const QString& relative, CHIntent& record)
{
    const QString path = QDir::cleanPath(QDir(appDir).filePath(relative));
    if (adapter.readJsonFile(path, record) == 0)
        return true;
    ORV_LOG_INFO(QStringLiteral("Failed to read initial values from %1").arg(path));
    return false;
}

// Looks at the stored type, not at what the getter can convert: a member holding the text "5" is
// not an integer here.
bool holdsInteger(const CHIntent& record, const QString& name)
{
    return record.memberType(name) == QMetaType::LongLong;
}

}  // namespace

// An empty address ends the call with 1 before any request. A write answered 204 comes back as 0
// only after writePage has read the page again and found the record in it, so callers need to
// compare with 0 alone.
int CKOXAdapter::putIntoNamespace(const CHIntent& record, const QString& pageName, const QString& operation,
                                  const QString& subPage)
{
    const Guard guard(m_mutex);
    const QString uri = namespaceUri(pageName, subPage, false);
    if (uri.isEmpty())
        return 1;
    // The record itself is the body: the operation only writes it out.
    return writePage(operation, uri, record);
}

int CKOXAdapter::putZQToolsNS(const CHIntent& record)
{
    const Guard guard(m_mutex);
    return putChecked<CZQToolsNS>(*this, record, QString(), QStringLiteral("Failed to put into zqorv name space"));
}

int CKOXAdapter::putZQToolsSettingsNS(const CHIntent& record)
{
    const Guard guard(m_mutex);
    return putChecked<CZQToolsSettingsNS>(*this, record, RestPageNames::settings(),
                                          QStringLiteral("Failed to put into orv settings name space"));
}

int CKOXAdapter::putTaskSettingsNS(const CHIntent& record)
{
    const Guard guard(m_mutex);
    return putChecked<CTaskSettingsNS>(*this, record, kNsTaskSettings,
                                       QStringLiteral("Failed to put into orv settings name space"));
}

int CKOXAdapter::putZQToolsSystemInventoryNS(const CHIntent& record)
{
    const Guard guard(m_mutex);
    // Goes out without the page check that the three put methods above run first.
    return putIntoNamespace(record, RestPageNames::systemInventory(), kRedfishOpRawPut, QString());
}

int CKOXAdapter::putSystemInventory(const CHIntent& record)
{
    return putZQToolsSystemInventoryNS(record);
}

int CKOXAdapter::patchTRTaskSettingsNS(const CHIntent& record)
{
    const Guard guard(m_mutex);
    return putIntoNamespace(record, RestPageNames::serverSettings(), kRedfishOpRawPatch, kNsTrTaskSettings);
}

// The record is also an output: after the call it holds the file's defaults with the two members
// below replaced.
int CKOXAdapter::createZQToolsNS(CHIntent& record)
{
    const Guard guard(m_mutex);
    if (!readDefaults(*this, m_appdir, kOrvJsonFile, record))
        return 1;
    QString temp;
    CGlobal::getTempPath(temp);
    // Whatever the file holds, of whatever type.
    record.removeMember(ZqOrvMembers::kStagingDirectory);
    record.removeMember(ZqOrvMembers::kServiceVersion);
    // Both values come from the running program and machine, not from the file. With a temporary
    // path of "/tmp" the directory becomes "/tmp/" followed by kStagingDirectoryName.
    record.setString(ZqOrvMembers::kStagingDirectory, QDir(temp).filePath(kStagingDirectoryName));
    record.setString(ZqOrvMembers::kServiceVersion, QString::fromLatin1(kOrvVersion));
    return putZQToolsNS(record);
}

int CKOXAdapter::createZQToolsSettingsNS(CHIntent& record)
{
    const Guard guard(m_mutex);
    if (!readDefaults(*this, m_appdir, m_settingsdefaultsfile, record))
        return 1;
    return putZQToolsSettingsNS(record);
}

int CKOXAdapter::createTaskSettingsNS(CHIntent& record)
{
    const Guard guard(m_mutex);
    if (!readDefaults(*this, m_appdir, kOrvTaskSettingsFile, record))
        return 1;
    return putTaskSettingsNS(record);
}

int CKOXAdapter::patchZQToolsProperty(const CHIntent& source, const QString& name, int typeCode)
{
    const Guard guard(m_mutex);
    return patchProperty(*this, source, name, typeCode, QString(), QString());
}

int CKOXAdapter::patchZQToolsSettingsProperty(const CHIntent& source, const QString& name, int typeCode)
{
    const Guard guard(m_mutex);
    return patchProperty(*this, source, name, typeCode, RestPageNames::settings(), QString());
}

int CKOXAdapter::patchTaskSettingsProperty(const CHIntent& source, const QString& name, int typeCode)
{
    const Guard guard(m_mutex);
    return patchProperty(*this, source, name, typeCode, kNsTaskSettings, QString());
}

int CKOXAdapter::patchBaselineSettingsProperty(const CHIntent& source, const QString& name, int typeCode)
{
    const Guard guard(m_mutex);
    // Unlike the other property patches, this one addresses a sub page of the server settings
    // page.
    return patchProperty(*this, source, name, typeCode, RestPageNames::serverSettings(),
                         kNsFirmwareDriverBaselineSettings);
}

// The record model's getters convert between kinds (a text reads as a bool,
// a number as a text); a patch goes out only with the member's own type, so
// that a mistyped member is never sent in another form.
bool CKOXAdapter::buildPropertyPatch(const CHIntent& source, CHIntent& patch, const QString& name, int typeCode)
{
    // The type code states what the caller expects, and this is what the member really is. A
    // mismatch yields false, and patchProperty then returns 1 without a request.
    const int type = source.memberType(name);
    bool ok = false;
    switch (typeCode) {
    case 0:
        ok = type == QMetaType::Bool && patch.setBool(name, source.getBool(name, ok));
        break;
    case 1: {
        const qlonglong value = source.getLongLong(name, ok);
        // The range is tested before the cast, and && keeps that order. 3000000000 is above
        // INT_MAX (2147483647) and is refused instead of being changed by the narrowing.
        ok = ok && holdsInteger(source, name) && value >= INT_MIN && value <= INT_MAX &&
             patch.setInt(name, static_cast<int>(value));
        break;
    }
    case 2:
        // Whole numbers are accepted too, because a JSON 5 can be held as an integer where a
        // fraction is allowed.
        ok = (type == QMetaType::Double || type == QMetaType::LongLong) &&
             patch.setDouble(name, source.getDouble(name, ok));
        break;
    case 3:
        ok = type == QMetaType::QString && patch.setString(name, source.getString(name, ok));
        break;
    case 4:
        // The full 64-bit range is allowed, so the 3000000000 refused by code 1 passes here.
        ok = holdsInteger(source, name) && patch.setLongLong(name, source.getLongLong(name, ok));
        break;
    case 5: {
        const HSharedPtr record = source.getHIntent(name, ok);
        // A member of the right type can still hold a null pointer, which is refused before it
        // reaches the patch.
        ok = ok && type == g_hSharedPtrMetaTypeId && record && patch.setHIntent(name, record, true);
        break;
    }
    case 6: {
        const HIntentList records = source.getHIntentList(name, ok);
        // Only the type of the list is checked; its entries are not looked at here.
        ok = ok && type == g_hIntentListMetaTypeId && patch.setHIntentList(name, records, true);
        break;
    }
    default:
        return false;
    }
    return ok;
}

// Returns 1 both for a file that cannot be read and for text that yields no record. The caller's
// record is assigned only after a successful parse, so a failure leaves it unchanged.
int CKOXAdapter::readJsonFile(const QString& path, CHIntent& record)
{
    const Guard guard(m_mutex);
    QString text;
    if (!CGlobal::readFileText(text, path))
        return 1;
    const HSharedPtr parsed = recordFromJsonObject(text.toUtf8());
    if (!parsed)
        return 1;
    record.assign(*parsed);
    return 0;
}
