// CImportKeysCommandExecutor: IMPORTKEYS, the package-signing public keys of
// the folder that the last "dir=" word names (key files and the "*.gz"
// archives in it) imported for the signature checks of staging and
// deployment. Refused while a request is being installed.
#pragma once

#include "commands/commandexecutor.h"

#include <QSharedPointer>

class CSecurityUtilityLinux;

class CImportKeysCommandExecutor : public CCommandExecutor
{
public:
    CImportKeysCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface,
                               QSharedPointer<CSecurityUtilityLinux> securityUtility, const HIntentList& parameters);
    ~CImportKeysCommandExecutor() override;

    // Takes the folder from the parameters (the last one wins); refuses
    // while "RequestStatus" is "Installing" and when no folder was named.
    bool isCommandAllowed() override;

    const QString& keyDirectory() const { return m_keyDirectory; }

protected:
    // 0 when the keys were imported, 1 otherwise.
    int execute() override;
    int onRefused() override;

private:
    CKOXInterface* m_koxInterfaceForStatus;
    HIntentList m_parameters;
    QSharedPointer<CSecurityUtilityLinux> m_securityUtility;
    QString m_keyDirectory;
};
