// CCommand: one parsed on-demand command. Its validator turns the argument
// text into parameter records and completes the command record. The
// settings keys and their value checks are the page records' as well
// (pages/settingskeys.h); the commands reach them under CCommand's name.
#pragma once

#include "orv/chintent.h"
#include "pages/settingskeys.h"

#include <QHash>
#include <QString>
#include <QStringList>

class CKOXInterface;

class CCommand : public CSettingsKeys
{
public:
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
