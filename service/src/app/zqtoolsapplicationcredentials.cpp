// Controller credentials given with an on-demand command: taken out of its
// parameters, completed at the console, handed to the adapter, and for SET
// tested and stored. None of them is ever logged or printed.
#include "app/commandexecutorfactory.h"
#include "app/zqtoolsapplication.h"
#include "commands/commandindex.h"
#include "orv/globalconsole.h"
#include "orv/log.h"
#include "orv/mallocblock.h"

#include <QFileInfo>

namespace {

// Leaves value as it was when the parameter has no readable text, so an earlier one of the same
// name keeps its effect.
bool readValue(const HSharedPtr& parameter, QString& value)
{
    bool ok = false;
    const QString read = parameter->getString(QStringLiteral("parameter_value"), ok);
    if (ok)
        value = read;
    return ok;
}

// What the user typed, wiped from memory once it has been handed on.
struct Typed {
    QString user;
    QString password;
    QString certificate;
    QString privateKey;
    QString keyPassword;
    Typed() = default;
    Typed(const Typed&) = delete;
    Typed& operator=(const Typed&) = delete;
    // Runs on every return path, early ones included. The certificate and privateKey members hold
    // file paths, not secrets, and are not wiped.
    ~Typed()
    {
        CGlobal::wipeText(user);
        CGlobal::wipeText(password);
        CGlobal::wipeText(keyPassword);
    }
};

}  // namespace

bool CZQTOOLSApplication::handleVMOCredentials(int commandIndex, const HSharedPtr&, HIntentList& parameters)
{
    ORV_LOG_INFO(QStringLiteral("In handleVMOCredentials()"));
    Typed typed;
    // Recognised parameters are erased, so the command that runs later does not meet them. erase()
    // returns the next element, which is why the iterator is advanced by hand only in the branches
    // that keep a parameter.
    for (auto it = parameters.begin(); it != parameters.end();) {
        const HSharedPtr& parameter = *it;
        if (CCommandExecutorFactory::parameterNamed(parameter, "VMOUSERNAME")) {
            readValue(parameter, typed.user);
        } else if (CCommandExecutorFactory::parameterNamed(parameter, "VMOPASSWORD")) {
            readValue(parameter, typed.password);
        } else if (CCommandExecutorFactory::parameterNamed(parameter, "VMOCERTIFICATE")) {
            // A certificate without a readable value stays in the list, unlike a user name or
            // password, which is taken out either way.
            if (!readValue(parameter, typed.certificate)) {
                ++it;
                continue;
            }
            // With several certificate parameters the last one handed to the adapter counts; a key
            // path or key password entered for an earlier one must not be paired with it.
            typed.privateKey.clear();
            CGlobal::wipeText(typed.keyPassword);
            // The questions build on each other: no key path is asked for unless the certificate
            // file exists, and no key password unless the key file does. Otherwise the adapter
            // gets the path as given and the remaining values empty.
            if (QFileInfo::exists(typed.certificate)) {
                typed.privateKey =
                    CGlobal::readLineWithoutEcho(QStringLiteral("Enter private key path :"), true).trimmed();
                if (QFileInfo::exists(typed.privateKey)) {
                    const QString answer =
                        CGlobal::readLineWithoutEcho(
                            QStringLiteral("Does private key has an associated password(yes/no) :"), true)
                            .trimmed();
                    // An answer that contains "yes" in any case is enough, so "YES" and "yes
                    // please" both lead to the password question.
                    if (answer.contains(QLatin1String("yes"), Qt::CaseInsensitive)) {
                        QString entered =
                            CGlobal::readLineWithoutEcho(QStringLiteral("Enter private key password :"), false);
                        typed.keyPassword = entered.trimmed();
                        CGlobal::wipeText(entered);
                    }
                }
            }
            m_adapter.setVmoCertificate(typed.certificate, typed.privateKey, typed.keyPassword);
            // SET stores no certificate: it is this command's login.
            if (commandIndex == CommandIndex::kSet) {
                const QString note = QStringLiteral("The Vmo certificate is used for this command only and is not "
                                                    "stored. Use orv -addcertificate to store one.");
                CGlobal::printOnConsole(note, true);
                ORV_LOG_INFO(note);
            }
        } else {
            ++it;
            continue;
        }
        it = parameters.erase(it);
    }

    // Without a user name there is no pair to use: a password given alone is ignored, the adapter
    // reloads its credentials and the result is true, for SET as well.
    if (typed.user.isEmpty()) {
        m_adapter.reloadVmoCredentials();
        return true;
    }
    if (typed.password.isEmpty())
        typed.password = CGlobal::promptPassword(QStringLiteral("Provide Vmo password for Vmo username: "));
    m_adapter.setVmoCredentials(typed.user, typed.password);
    // For other commands the pair is handed to the adapter untested; a wrong one shows when the
    // command first uses it.
    if (commandIndex != CommandIndex::kSet)
        return true;

    QString message;
    bool saved = false;
    // The test runs on the pair just set in the adapter and comes before the storing, so a pair
    // the controller refuses never replaces a stored one.
    if (!m_adapter.testConnection()) {
        message = QStringLiteral("Vmo cannot be accessed with the username and password supplied.\nThe Vmo "
                                 "credentials were not saved.");
    } else if (m_adapter.updateVmoCredentials(typed.user, typed.password) == 0) {
        message = QStringLiteral("Successfully saved Vmo credentials. Use the command orv -clearvmocreds to clear "
                                 "stored Vmo credentials.");
        saved = true;
    } else {
        message = QStringLiteral("Error while saving credentials to database.\nThe Vmo credentials were not saved.");
    }
    CGlobal::printOnConsole(message, true);
    ORV_LOG_INFO(message);
    return saved;
}
