/*
 * Imports public keys from a folder named in the command's parameters. The permission check does
 * more than check: it also picks the folder out of the parameters and stores it in m_keyDirectory,
 * which execute() later hands to the security utility. It must therefore run before execute(), or
 * the folder is still empty.
 */
#include "commands/importkeyscommandexecutor.h"

#include "media/securityutilitylinux.h"
#include "orv/controllerconstants.h"
#include "orv/sametext.h"
#include "orv/taskstateconstants.h"
#include "pages/settingsmembers.h"
#include "resources/koxinterface.h"

#include <utility>

CImportKeysCommandExecutor::CImportKeysCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface,
                                                       QSharedPointer<CSecurityUtilityLinux> securityUtility,
                                                       const HIntentList& parameters)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_koxInterfaceForStatus(koxInterface),
      m_parameters(parameters), m_securityUtility(std::move(securityUtility))
{}

CImportKeysCommandExecutor::~CImportKeysCommandExecutor() = default;

bool CImportKeysCommandExecutor::isCommandAllowed()
{
    bool structured = false;
    for (const HSharedPtr& parameter : m_parameters) {
        bool ok = false;
        const QString value = parameter ? parameter->getStringValue(QStringLiteral("parameter_value"), ok) : QString();
        // Null records and empty values are passed over, so they cannot erase a folder found
        // earlier: the values "/a", "" and "/b" leave "/b", while "/a" and "" leave "/a".
        if (!value.isEmpty()) {
            m_keyDirectory = value;
            structured = true;
        }
    }
    // The status is tested after the folder was stored, so keyDirectory() is filled in even when
    // the installing status refuses the command.
    const QString status = m_koxInterfaceForStatus->getString(kNsSettings, SettingsMembers::kRequestStatus);
    if (sameText(status, kRequestStateInstalling)) {
        printAndLog(QStringLiteral("The Import of public keys has failed since the status is Installing."), true, true,
                    0, 0);
        return false;
    }
    return structured;
}

int CImportKeysCommandExecutor::onRefused()
{
    printAndLog(QStringLiteral("The Import of public keys has failed. The command was not structured correctly."), true,
                true, 0, 0);
    return 1;
}

int CImportKeysCommandExecutor::execute()
{
    // Without a security utility nothing can be imported, which counts as a failure and takes the
    // same message as a failed import.
    const int result = m_securityUtility ? m_securityUtility->importPublicKeyArchive(m_keyDirectory) : 1;
    printAndLog(result == 0 ? QStringLiteral("The Import of the public keys has been successfully done.")
                            : QStringLiteral("The Import of public keys has failed. Check Logs for more details."),
                true, true, 0, 0);
    // Whatever nonzero code the utility gives is reduced to 1; the code itself is not printed
    // here.
    return result == 0 ? 0 : 1;
}
