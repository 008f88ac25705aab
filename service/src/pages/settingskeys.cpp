// The settings keys of SET and of the settings file, and the value check of
// each key.
#include "pages/settingskeys.h"

#include "orv/globalconsole.h"
#include "orv/log.h"
#include "orv/messagecodes.h"
#include "orv/messageid.h"
#include "orv/settingvalueconstants.h"

namespace {

// One row of the key table; isPublic picks which of the two hashes of initSetKeyTable receives it.
struct KeyEntry {
    const char* key;
    int index;
    bool isPublic;
};

// QHash compares QString keys exactly, so a lookup in the filled hashes must use this upper-case
// spelling. A new key needs its enum index and a row here, and also a case in validateOptionValue,
// or every value of it is accepted.
const KeyEntry kSettingsKeys[] = {
    {"POLLINGINTERVALINMINUTES", CSettingsKeys::kKeyPollingIntervalInMinutes, true},
    {"MODE", CSettingsKeys::kKeyMode, true},
    {"STAGINGDIRECTORY", CSettingsKeys::kKeyStagingDirectory, true},
    {"FORCE", CSettingsKeys::kKeyForce, true},
    {"IGNOREWARNINGS", CSettingsKeys::kKeyIgnoreWarnings, true},
    {"OPTIONALCOMPONENTS", CSettingsKeys::kKeyOptionalComponents, true},
    {"ACTION", CSettingsKeys::kKeyAction, true},
    {"REBOOTMESSAGE", CSettingsKeys::kKeyRebootMessage, true},
    {"REBOOTDELAY", CSettingsKeys::kKeyRebootDelay, true},
    {"BASELINEURI", CSettingsKeys::kKeyBaselineUri, true},
    {"SAVELOGS", CSettingsKeys::kKeySaveLogs, true},
    {"STAGERETRYCOUNT", CSettingsKeys::kKeyStageRetryCount, true},
    {"TPMBYPASSFLAG", CSettingsKeys::kKeyTpmBypassFlag, true},
    {"OPERATIONREQUESTOR", CSettingsKeys::kKeyOperationRequestor, false},
    {"ISSELFUPDATE", CSettingsKeys::kKeyIsSelfUpdate, false},
    {"SELFUPDATESTATUS", CSettingsKeys::kKeySelfUpdateStatus, false},
    {"ORVCOMPNAME", CSettingsKeys::kKeyOrvCompName, false},
    {"ZQDQMPID", CSettingsKeys::kKeyZqDqmPid, false},
    {"REQUESTSTATUS", CSettingsKeys::kKeyRequestStatus, false},
    {"BASELINEVERSION", CSettingsKeys::kKeyBaselineVersion, false},
    {"INSTALLSTAGEOCCURREDMODE", CSettingsKeys::kKeyInstallStageOccurredMode, true},
    {"VERIFY", CSettingsKeys::kKeyVerify, false},
    {"REBOOTALLOWED", CSettingsKeys::kKeyRebootAllowed, true},
    {"ENABLEVMOQUEUEDUPDATES", CSettingsKeys::kKeyEnableVmoQueuedUpdates, true},
    {"VMOUSERNAME", CSettingsKeys::kKeyVmoUserName, true},
    {"VMOPASSWORD", CSettingsKeys::kKeyVmoPassword, true},
    {"DIRECTDEPLOY", CSettingsKeys::kKeyDirectDeploy, false},
    {"VMOCERTIFICATE", CSettingsKeys::kKeyVmoCertificate, true},
};

const QStringList kTrueFalse = {QStringLiteral("TRUE"), QStringLiteral("FALSE")};
// The refusal text of FORCE takes these entries by position, 0 to 5. Dropping one would make at(5)
// run past the end, and a seventh would be accepted but not named in the message.
const QStringList kForceOptions = {QStringLiteral("DOWNGRADE"), QStringLiteral("REWRITE"), QStringLiteral("FIRMWARE"),
                                   QStringLiteral("SOFTWARE"),  QStringLiteral("ALL"),     QStringLiteral("None")};
// Used by position as well, 0 to 3, in the refusal text of OPTIONALCOMPONENTS.
const QStringList kOptionalComponents = {QStringLiteral("SNMP"), QStringLiteral("QRB"), QStringLiteral("WBEM"),
                                         QStringLiteral("None")};
// The MessageIds of the staging and deployment modes, "None" and empty.
const QStringList kInstallStageOccurredModes = {messageIdForCode(MessageCode::kDeployedInAutoMode),
                                                messageIdForCode(MessageCode::kDeployedInOnDemandMode),
                                                messageIdForCode(MessageCode::kStagedInAutoMode),
                                                messageIdForCode(MessageCode::kStagedInOnDemandMode),
                                                messageIdForCode(MessageCode::kStagedInOnDemandQueuedMode),
                                                messageIdForCode(MessageCode::kStagedInAutoQueuedMode),
                                                messageIdForCode(MessageCode::kDeployedInOnDemandQueuedMode),
                                                messageIdForCode(MessageCode::kDeployedInAutoQueuedMode),
                                                QStringLiteral("None"),
                                                QString()};
// Compared with QString::size(), which counts UTF-16 units, so a character outside the basic plane
// takes two of the 256.
constexpr int kMaxRebootMessageLength = 256;

// The whole text must match, apart from letter case. An empty value passes only if the list has an
// empty entry.
bool isOneOf(const QString& value, const QStringList& allowed)
{
    return allowed.contains(value, Qt::CaseInsensitive);
}

// Every comma-separated piece (empty ones kept) is one of the allowed texts.
bool allPiecesAllowed(const QString& value, const QStringList& allowed)
{
    // Keeping empty parts makes "SNMP,,QRB" and a trailing comma fail, because neither list used
    // here has an empty entry; an empty value gives one empty piece and fails too. Pieces are not
    // trimmed, so "SNMP, QRB" fails on " QRB".
    const QStringList pieces = value.split(QLatin1Char(','), Qt::KeepEmptyParts);
    for (const QString& piece : pieces)
        if (!isOneOf(piece, allowed))
            return false;
    return true;
}

// A decimal number in range; a text that is not a number counts as 0.
bool checkRange(const QString& value, int low, int high, bool silent)
{
    // toInt also gives 0 for a number too large for int, so 3000000000 is compared as 0, which the
    // ranges starting at 2 and 60 refuse.
    const int number = value.toInt(nullptr, 10);
    if (number >= low && number <= high)
        return true;
    CSettingsKeys::reportInvalidOption(
        QStringLiteral("Invalid options: Value given is out of range (%1-%2)").arg(low).arg(high), silent);
    return false;
}

// A match in another letter case passes and value stays as typed. A caller that needs the listed
// spelling has to restore it, as the action key does.
bool checkAllowed(const QString& value, const QStringList& allowed, const QString& message, bool silent)
{
    if (isOneOf(value, allowed))
        return true;
    CSettingsKeys::reportInvalidOption(message, silent);
    return false;
}

// Looks only at the two ends of the text, ignoring case. Anything after the extension, such as a
// query, makes it fail, and so does an empty value.
bool isBaselineUri(const QString& value)
{
    // "None" has neither scheme nor extension, so it must be accepted before those tests.
    if (value.compare(QStringLiteral("None"), Qt::CaseInsensitive) == 0)
        return true;
    const bool web = value.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
                     value.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
    return web && value.endsWith(QStringLiteral(".iso"), Qt::CaseInsensitive);
}

const QString kTrueFalseMessage = QStringLiteral("Invalid options: Supported values are true or false");

}  // namespace

void CSettingsKeys::initSetKeyTable(QHash<QString, int>& publicKeys, QHash<QString, int>& internalKeys)
{
    // internalKeys is not emptied; inserting a name it already holds replaces the index, so a
    // second run on the same hashes adds no duplicates.
    publicKeys.clear();
    for (const KeyEntry& entry : kSettingsKeys)
        (entry.isPublic ? publicKeys : internalKeys).insert(QString::fromLatin1(entry.key), entry.index);
}

// Picks the rule by key index and reports through the helpers. Since an accepted value may come
// back rewritten, a caller that stores it should take the text left in value after the call.
bool CSettingsKeys::validateOptionValue(int keyIndex, QString& value, bool silent)
{
    switch (keyIndex) {
    case kKeyPollingIntervalInMinutes:
        return checkRange(value, 2, 1440, silent);
    case kKeyMode:
        return checkAllowed(
            value, kModes,
            QStringLiteral("Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot"),
            silent);
    case kKeyStagingDirectory:
        // Only emptiness is tested; whether the directory exists is not looked at.
        if (!value.isEmpty())
            return true;
        reportInvalidOption(QStringLiteral("Invalid options: Staging directory path cannot be empty"), silent);
        return false;
    case kKeyForce:
        // On success value may have been shortened to "ALL".
        if (parseForceOptions(value))
            return true;
        reportInvalidOption(QStringLiteral("Invalid options: Supported values are %1, %2, %3, %4, %5 or %6")
                                .arg(kForceOptions.at(0), kForceOptions.at(1), kForceOptions.at(2), kForceOptions.at(3),
                                     kForceOptions.at(4), kForceOptions.at(5)),
                            silent);
        return false;
    case kKeyIgnoreWarnings:
    case kKeySaveLogs:
    case kKeyTpmBypassFlag:
    case kKeyEnableVmoQueuedUpdates:
        // Accepted text is not rewritten, so "true" and "TRUE" both remain as given and readers
        // must ignore case.
        return checkAllowed(value, kTrueFalse, kTrueFalseMessage, silent);
    case kKeyOptionalComponents:
        if (parseOptionalComponents(value))
            return true;
        reportInvalidOption(QStringLiteral("Invalid options: Supported values are %1, %2, %3, or %4")
                                .arg(kOptionalComponents.at(0), kOptionalComponents.at(1), kOptionalComponents.at(2),
                                     kOptionalComponents.at(3)),
                            silent);
        return false;
    case kKeyAction:
        // Has to pass first, so that the loop below is sure to find an entry whose spelling
        // replaces the typed one.
        if (!checkAllowed(
                value, kRebootActions,
                QStringLiteral("Invalid options: Supported values for rebootaction are Always, Never or IfNeeded"),
                silent))
            return false;
        // The reboot compares the stored action exactly.
        for (const QString& action : kRebootActions)
            if (action.compare(value, Qt::CaseInsensitive) == 0)
                value = action;
        return true;
    case kKeyRebootMessage:
        // An empty message passes, as does one of exactly 256; 257 is refused.
        if (value.size() <= kMaxRebootMessageLength)
            return true;
        reportInvalidOption(QStringLiteral("Invalid options: Maximum allowed length for rebootmessage is %1 characters")
                                .arg(kMaxRebootMessageLength),
                            silent);
        return false;
    case kKeyRebootDelay:
        // Both ends belong to the range: 60 and 3600 pass, 59 and 3601 do not.
        return checkRange(value, 60, 3600, silent);
    case kKeyBaselineUri:
        if (isBaselineUri(value))
            return true;
        reportInvalidOption(
            QStringLiteral("Invalid options: Baselineuri value must start with http/https and end with .iso"), silent);
        return false;
    case kKeyStageRetryCount:
        return checkRange(value, 0, 10, silent);
    case kKeyInstallStageOccurredMode:
        // Gives the bare result without a report, so a refusal shows only in the return value.
        return isOneOf(value, kInstallStageOccurredModes);
    case kKeyRebootAllowed:
        // The sum is a temporary list, so YES and NO are accepted for this key alone and
        // kTrueFalse stays unchanged for the others.
        if (!checkAllowed(value, kTrueFalse + QStringList{QStringLiteral("YES"), QStringLiteral("NO")},
                          kTrueFalseMessage, silent))
            return false;
        // Only yes and no are rewritten; "TRUE" stays "TRUE", so the result is true or false in
        // varying letter case.
        if (value.compare(QStringLiteral("YES"), Qt::CaseInsensitive) == 0)
            value = QStringLiteral("True");
        else if (value.compare(QStringLiteral("NO"), Qt::CaseInsensitive) == 0)
            value = QStringLiteral("False");
        return true;
    default:
        // Keys without a rule, such as the user name, password and certificate, pass with whatever
        // value they have, and so does an unknown index.
        return true;
    }
}

// The answer depends on the key and on isSelfUpdate alone, not on the value. A public key gets
// false here even during a self-update.
bool CSettingsKeys::isInternalOptionAllowed(int keyIndex, const QString& /*value*/, bool isSelfUpdate, bool /*silent*/)
{
    switch (keyIndex) {
    case kKeyOperationRequestor:
    case kKeyIsSelfUpdate:
    case kKeySelfUpdateStatus:
    case kKeyOrvCompName:
    case kKeyZqDqmPid:
    case kKeyRequestStatus:
    case kKeyBaselineVersion:
    case kKeyVerify:
        return isSelfUpdate;
    default:
        return false;
    }
}

void CSettingsKeys::reportInvalidOption(const QString& message, bool silent)
{
    // silent holds back only the console output; the log entry below is written either way.
    if (!silent)
        CGlobal::printOnConsole(message, true);
    ORV_LOG_INFO(message);
}

bool CSettingsKeys::parseForceOptions(QString& value)
{
    if (!allPiecesAllowed(value, kForceOptions))
        return false;
    // Must follow the check of all pieces, or "ALL,xyz" would be reduced to an accepted "ALL".
    // With it, "downgrade,all" becomes "ALL", while "downgrade,rewrite" stays as typed.
    if (value.split(QLatin1Char(','), Qt::KeepEmptyParts).contains(QStringLiteral("ALL"), Qt::CaseInsensitive))
        value = QStringLiteral("ALL");
    return true;
}

// Unlike the force options, the list is never rewritten: "snmp,qrb" passes and keeps its case and
// order.
bool CSettingsKeys::parseOptionalComponents(const QString& value)
{
    return allPiecesAllowed(value, kOptionalComponents);
}
