// CSettingsKeys: the settings keys of SET and of the settings file, and the
// one value check of each, which SET, the settings import and the checks of
// the agent's own pages share.
#pragma once

#include <QHash>
#include <QString>

class CSettingsKeys
{
public:
    // The settings keys by index (the "parameter_index" of a SET parameter).
    enum SettingsKey {
        kKeyPollingIntervalInMinutes = 1,
        kKeyMode = 2,
        kKeyStagingDirectory = 3,
        kKeyForce = 4,
        kKeyIgnoreWarnings = 5,
        kKeyOptionalComponents = 6,
        kKeyAction = 7,
        kKeyRebootMessage = 8,
        kKeyRebootDelay = 9,
        kKeyBaselineUri = 10,
        kKeySaveLogs = 11,
        kKeyStageRetryCount = 12,
        kKeyTpmBypassFlag = 13,
        kKeyOperationRequestor = 14,
        kKeyIsSelfUpdate = 15,
        kKeySelfUpdateStatus = 16,
        kKeyOrvCompName = 17,
        kKeyZqDqmPid = 18,
        kKeyRequestStatus = 19,
        kKeyBaselineVersion = 20,
        kKeyInstallStageOccurredMode = 21,
        kKeyVerify = 22,
        kKeyRebootAllowed = 23,
        kKeyEnableVmoQueuedUpdates = 24,
        kKeyVmoUserName = 25,
        kKeyVmoPassword = 26,
        kKeyDirectDeploy = 27,
        kKeyVmoCertificate = 28
    };

    // Empties publicKeys, then fills it with the 19 keys a user may SET;
    // adds the 9 keys only a settings file may carry to internalKeys.
    static void initSetKeyTable(QHash<QString, int>& publicKeys, QHash<QString, int>& internalKeys);
    // The one value check of every settings key, shared by SET, the settings
    // import and the page records. May rewrite value (FORCE, REBOOTALLOWED);
    // a refusal is reported unless silent, and leaves value as it was.
    static bool validateOptionValue(int keyIndex, QString& value, bool silent);
    static bool isInternalOptionAllowed(int keyIndex, const QString& value, bool isSelfUpdate, bool silent);
    static void reportInvalidOption(const QString& message, bool silent);
    static bool parseForceOptions(QString& value);
    static bool parseOptionalComponents(const QString& value);
};
