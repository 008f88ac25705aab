#include "orv/chintent.h"
#include "orv/controllerconstants.h"
#include "orv/fixedpaths.h"
#include "orv/globalsystem.h"
#include "orv/log.h"
#include "orv/restoperationconstants.h"
#include "rest/koxadapter.h"
#include "rest/redfishlib.h"
#include "rest/restresult.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

const char kMinimumFirmware[] = "2.30";

// Why the controller cannot be used, as the user can act on it. The advice
// never holds the password: a command line is seen in the process list and
// kept in the shell's history, and SET asks for a password not given.
QString accessProblem(CKOXAdapter& adapter)
{
    const QString minimum = QString::fromLatin1(kMinimumFirmware);
    if (adapter.checkVmoFirmwareSupported() == RestResult::kFirmwareNotSupported)
        return QStringLiteral("Current Vmo version is less than v%1. Upgrade Vmo firmware to v%1 or higher")
            .arg(minimum);
    if (!CGlobal::isControllerVibInstalled())
        return QStringLiteral(
            "Vmo Channel Interface Driver is not installed; ORV cannot function with out Vmo Channel Interface Driver");
    if (!adapter.isRedfish())
        return QStringLiteral("Unable to read Vmo version details. Ensure that Vmo version is v%1 or higher")
            .arg(minimum);
    // Only a host whose service manager keeps daemons' pid files can miss
    // the agent's; elsewhere its absence says nothing.
    if (QFileInfo(QString::fromLatin1(FixedPaths::kHostDaemonDir)).isDir() &&
        !QFile::exists(QString::fromLatin1(FixedPaths::kHostDaemonPidFile)))
        return QStringLiteral("ORV service is not running. Execute '/etc/init.d/orv restart' and retry the command.");
    QString state;
    if (adapter.getVmoSecurityState(state) == 0 &&
        state.compare(QStringLiteral("Production"), Qt::CaseInsensitive) != 0)
        return QStringLiteral(
            "Vmo is in a higher security mode. ORV needs credentials to communicate with Vmo. Use orv "
            "-set vmousername=<username> to set the Vmo credentials (the password is asked for). If "
            "Vmo is in CAC mode, then use orv -addcertificate <path_to_certificate_file> to set the "
            "certificate details");
    return QStringLiteral("Communication to Vmo failed. If Vmo is configured in any of the higher security modes, then "
                          "use orv -set vmousername=<username> to set the Vmo credentials (the password is asked for). "
                          "If Vmo is in CAC mode, then use orv -addcertificate <path_to_certificate_file> to set the "
                          "certificate details");
}

// A member's bool only when it is one: a text "true" is no setting.
bool boolMember(const CHIntent& record, const QString& name)
{
    bool ok = false;
    const bool value = record.getBool(name, ok);
    return ok && record.memberType(name) == QMetaType::Bool && value;
}

}  // namespace

void CKOXAdapter::checkVmoAccess()
{
    const Guard guard(m_mutex);
    throw std::runtime_error(accessProblem(*this).toUtf8().toStdString());
}

int CKOXAdapter::getCertificateAuthenticationSettings(bool& certificateLoginEnabled, bool& strictCacModeEnabled)
{
    const Guard guard(m_mutex);
    HSharedPtr settings;
    const int result = performGet(kRedfishCertificateAuthenticationUri, settings);
    if (result != 0)
        return result;
    certificateLoginEnabled = boolMember(*settings, kCertificateLoginEnabled);
    strictCacModeEnabled = boolMember(*settings, kStrictCacModeEnabled);
    ORV_LOG_INFO(QStringLiteral("isCertificateLoginEnabled is - %1 and isStrictCACModeEnabled is - %2")
                     .arg(certificateLoginEnabled ? 1 : 0)
                     .arg(strictCacModeEnabled ? 1 : 0));
    return 0;
}

QString CKOXAdapter::getVmoDateTime()
{
    const Guard guard(m_mutex);
    HSharedPtr resource;
    if (performGet(m_datetimeuri, resource) != 0 || !resource) {
        ORV_LOG_INFO(QStringLiteral("Unable to get VMO Time at this moment."));
        return QString();
    }
    // A number or an object is no date and time.
    const QString name = QStringLiteral("DateTime");
    if (resource->memberType(name) != QMetaType::QString)
        return QString();
    bool ok = false;
    const QString value = resource->getString(name, ok);
    return ok && value.compare(QStringLiteral("null"), Qt::CaseInsensitive) != 0 ? value : QString();
}

bool CKOXAdapter::testConnection()
{
    const Guard guard(m_mutex);
    // The credentials are tested by their own login: a controller may
    // answer reads without a session, and a session of earlier credentials
    // says nothing of these.
    if (m_loginstale)
        deleteRedfishLib();
    if (lock() != 0) {
        ORV_LOG_ERROR(QStringLiteral("Unable to lock vmorest.lock"));
        return false;
    }
    createRedfishLibIfNeeded();
    const int login = m_redfishlib->loginResult();
    unlock();
    if (login != 0) {
        ORV_LOG_ERROR(QStringLiteral("Unable to login to Vmo with the credentials given: %1").arg(login));
        return false;
    }
    HSharedPtr managers;
    return performGet(m_managersuri, managers) == 0;
}

bool CKOXAdapter::proveCertificateLogin(const QString& certificatePath, const QString& privateKeyPath,
                                        const QString& privateKeyPassword)
{
    const Guard guard(m_mutex);
    if (lock() != 0) {
        ORV_LOG_ERROR(QStringLiteral("Unable to lock vmorest.lock"));
        return false;
    }
    bool proved = false;
    {
        // Without a user name a refused certificate is final: the stored
        // pair cannot answer for it.
        CRedfishLib proof(QString(), QString(), m_isredfish, certificatePath, privateKeyPath, privateKeyPassword);
        const int login = proof.loginResult();
        if (login != 0) {
            ORV_LOG_ERROR(QStringLiteral("Unable to login to Vmo with the certificate given: %1").arg(login));
        } else {
            QByteArray output;
            const int read = proof.executeRedfishCall(kRedfishOpRawGet, m_managersuri, QString(), output, 0);
            if (read != 0)
                ORV_LOG_ERROR(
                    QStringLiteral("The certificate's session could not read %1: %2").arg(m_managersuri).arg(read));
            proved = read == 0;
        }
    }
    unlock();
    return proved;
}
