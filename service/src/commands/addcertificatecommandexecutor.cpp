/*
 * Takes a certificate and its private key for logging in to the Vmo and stores them once they are
 * shown to work. isCommandAllowed checks generation and firmware; execute takes the certificate
 * path from the first parameter, asks for the key path and password, and hands over to
 * addCertificate. That step proves the login before it saves, so a pair that cannot log in is not
 * stored. The typed password stays in a member until the destructor wipes it.
 */
#include "commands/addcertificatecommandexecutor.h"

#include "orv/globalconsole.h"
#include "orv/log.h"
#include "orv/mallocblock.h"
#include "rest/koxadapter.h"

#include <QFileInfo>

namespace {

// Vmo 5 with firmware 2.10 or later takes certificate logins.
constexpr uint kMinimumGeneration = 5;
// The F suffix matters: the version is a float, and 2.10 as a float is slightly below 2.10 as a
// double, so a double limit would refuse 2.10 itself.
constexpr float kMinimumFirmware = 2.10F;
// How much of a typed path a message shows.
constexpr int kShownPathLength = 512;

// A typed path as a message may show it: control characters as "?", and
// no more than kShownPathLength characters.
QString shownPath(const QString& path)
{
    // The cut comes first, so only the shown part is scanned. A path of 600 characters appears as
    // its first 512 followed by "...".
    QString shown = path.left(kShownPathLength);
    for (QChar& c : shown)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    return path.size() > kShownPathLength ? shown + QStringLiteral("...") : shown;
}

}  // namespace

CAddCertificateCommandExecutor::CAddCertificateCommandExecutor(bool serviceMode, bool silent,
                                                               CKOXInterface* koxInterface, CKOXAdapter* adapter,
                                                               const HIntentList& parameters)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_adapter(adapter), m_parameters(parameters)
{}

// Wiping here covers every way out of the command, including refused files and a failed login.
CAddCertificateCommandExecutor::~CAddCertificateCommandExecutor()
{
    CGlobal::wipeText(m_privateKeyPassword);
}

bool CAddCertificateCommandExecutor::isCommandAllowed()
{
    uint generation = 0;
    float version = 0;
    if (m_adapter->getVmoFirmwareVersion(generation, version) != 0) {
        ORV_LOG_ERROR(QStringLiteral("Failed to get Vmo version"));
        return false;
    }
    ORV_LOG_INFO(QStringLiteral("Vmo version is %1, %2").arg(generation).arg(double(version), 0, 'f', 2));
    // Both limits have to be met: generation 5 with 2.10 passes, while 5 with 2.00 or 4 with 2.50
    // does not.
    if (generation >= kMinimumGeneration && version >= kMinimumFirmware)
        return true;
    printAndLog(QStringLiteral("Adding certificates is supported only for Vmo 5 with version greater than or equal to "
                               "2.10"),
                true, true, 0, 0);
    return false;
}

// Accepts a readable regular file of at most kMaxFileSize bytes, so a directory is refused. It
// looks only at the file's attributes, not at what it contains.
bool CAddCertificateCommandExecutor::isCredentialFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.isFile() && info.isReadable() && info.size() <= kMaxFileSize;
}

// The same message covers a path that is missing, unreadable, too large or not a file.
bool CAddCertificateCommandExecutor::checkFile(const QString& path)
{
    if (isCredentialFile(path))
        return true;
    printAndLog(QStringLiteral("The file %1 is not present in the provided location").arg(shownPath(path)), true, true,
                1, 0);
    return false;
}

// The key file is checked before the password questions, so a wrong path ends the dialogue at
// once.
bool CAddCertificateCommandExecutor::askForKey()
{
    m_privateKeyPath = CGlobal::readLineWithoutEcho(QStringLiteral("Enter private key path :"), true).trimmed();
    if (!checkFile(m_privateKeyPath))
        return false;
    const QString answer =
        CGlobal::readLineWithoutEcho(QStringLiteral("Does private key has an associated password(yes/no) :"), true)
            .trimmed();
    // Any answer containing "yes" counts, in upper or lower case; "y" alone does not, and the
    // password then stays empty.
    if (answer.contains(QLatin1String("yes"), Qt::CaseInsensitive)) {
        QString typed = CGlobal::readLineWithoutEcho(QStringLiteral("Enter private key password :"), false);
        m_privateKeyPassword = typed.trimmed();
        CGlobal::wipeText(typed);
    }
    return true;
}

int CAddCertificateCommandExecutor::onRefused()
{
    return kNotAllowed;
}

int CAddCertificateCommandExecutor::execute()
{
    // Without a usable first parameter the certificate path stays as it was, and an empty path is
    // refused by checkFile.
    if (!m_parameters.isEmpty() && m_parameters.first()) {
        bool ok = false;
        if (m_parameters.first()->getStringValue(QStringLiteral("parameter_name"), ok) == QLatin1String("FILENAME"))
            m_certificatePath = m_parameters.first()->getStringValue(QStringLiteral("parameter_value"), ok);
    }
    // The key is not asked for when the certificate file is refused.
    if (!checkFile(m_certificatePath) || !askForKey())
        return 1;
    return addCertificate();
}

int CAddCertificateCommandExecutor::addCertificate()
{
    ORV_LOG_INFO(QStringLiteral("Adding the certificate"));
    // The service reads them from its own working directory, which a
    // registration moves: only the canonical paths stay right.
    const QString certificate = QFileInfo(m_certificatePath).canonicalFilePath();
    const QString key = QFileInfo(m_privateKeyPath).canonicalFilePath();
    QString message;
    int result = 1;
    // canonicalFilePath returns an empty string for a file that no longer exists, so one removed
    // since its check ends here like a failed login. Saving is tried only after the login has been
    // proved.
    if (certificate.isEmpty() || key.isEmpty() ||
        !m_adapter->proveCertificateLogin(certificate, key, m_privateKeyPassword)) {
        message = QStringLiteral("Vmo connection was unsuccessful. Try again or verify Vmo is in CAC mode and that "
                                 "this certificate has been imported");
    } else if (m_adapter->updateVmoCertificate(certificate, key, m_privateKeyPassword) != 0) {
        message = QStringLiteral("Error while saving certificate to database.");
    } else {
        message = QStringLiteral("Successfully connected to Vmo. Use the command orv -clearcertificate to clear stored "
                                 "Vmo certificate.");
        // Only a proved and saved certificate returns 0; the other two outcomes keep the initial
        // 1.
        result = 0;
    }
    // The outcome is shown whatever the silent flag says.
    CGlobal::printOnConsole(message, true);
    ORV_LOG_INFO(message);
    return result;
}
