// CCommand: one parsed on-demand command. Its validator turns the argument
// text into parameter records and completes the command record; the static
// settings-key tables and value checks serve SET, the configuration import
// and the checks of the agent's own pages alike.
#pragma once

#include "orv/chintent.h"

#include <QHash>
#include <QString>
#include <QStringList>

class CKOXInterface;

class CCommand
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

    CCommand(int commandIndex, const QString& name, const QString& argumentText, CKOXInterface* koxInterface);
    CCommand(const CCommand&) = delete;
    CCommand& operator=(const CCommand&) = delete;

    void init(int commandIndex, const QString& name, const QString& argumentText);
    // Words the validators' log lines mask besides the credential values
    // (commandLineSecrets of the arguments the text was joined from).
    void setLogSecrets(const QStringList& secrets) { m_logSecrets = secrets; }
    void createCommandIntent();
    void addParameter(const QString& name, const QString& value);
    bool fileExists(const QString& path) const;
    bool locationExists(const QString& path) const;

    int commandIndex() const { return m_commandIndex; }
    const QString& commandName() const { return m_commandName; }
    const QString& argumentText() const { return m_argumentText; }
    HSharedPtr commandRecord() const { return m_commandIntent; }
    CKOXInterface* koxInterface() const { return m_koxInterface; }

    // --- Validators (commandvalidators.cpp) ---
    bool validateParameters();
    bool validateNoParameters();
    bool parseKeyValueParameter(const QStringList& allowedNames);
    bool validateParametersHelpCommand();
    bool validateParametersStatusCommand();
    bool validateParametersStageCommand();
    bool validateParametersDeployCommand();
    bool validateParametersDeployRebootCommand();
    bool validateParametersSetCommand();
    bool validateParametersImportConfigCommand();
    bool validateParametersExportConfigCommand();
    bool validateParametersDeregisterCommand();
    bool validateParametersClearStagingCommand();
    bool validateParametersActivateCommand();
    bool validateParametersVersionCommand();
    bool validateParametersInstallFinishCommand();
    bool validateParametersVerifyCommand();
    bool validateParametersIsSelfUpdateCommand();
    bool validateParametersConfigureCommand();
    bool validateParametersImportKeysCommand();
    bool validateParametersImportConfigFromKPFCommand();
    bool validateParametersVmoQueuedUpdateCommand();
    bool validateParametersClearVMOCredsCommand();
    bool validateParametersAddCertificateCommand();
    bool validateParametersClearCertificateCommand();

    // --- Settings keys and value checks (commandsettings.cpp) ---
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

private:
    bool validateReturnCodeParameter(const QString& firstLogLine);

    int m_commandIndex = 0;
    int m_parameterIndex = -1;
    CKOXInterface* m_koxInterface = nullptr;
    QString m_commandName;
    QString m_argumentText;
    QStringList m_logSecrets;
    QHash<QString, int> m_publicKeys;
    QHash<QString, int> m_internalKeys;
    HSharedPtr m_parameterList;
    HSharedPtr m_commandIntent;
};
