/*
 * Builds the application object and answers small questions about the controller and the host for
 * the service loop and the commands. Page members are read through m_interface, while credentials,
 * the session and the firmware version go through m_adapter, which m_interface was built on.
 * Setting the service state reloads the credentials, reads the page and writes only on a
 * difference. The self-update check narrows down step by step, from the reported status to the
 * flag, the request and finally the process id.
 */
#include "app/zqtoolsapplication.h"
#include "orv/controllerconstants.h"
#include "orv/globalconsole.h"
#include "orv/globalsystem.h"
#include "orv/log.h"
#include "orv/processstate.h"
#include "orv/sametext.h"
#include "orv/taskstateconstants.h"
#include "pages/settingsmembers.h"
#include "pages/taskqueuemembers.h"
#include "pages/zqorvmembers.h"

#include <QDir>

namespace {

// The facts block is framed by a rule and each row closed at this width.
constexpr int kFactsWidth = 100;

// "|          name: value", padded to the frame and closed with "|".
QString factsRow(const QString& name, const QString& value)
{
    // The text is padded to 99 characters, so the closing bar lands in column 100. A longer value
    // is not cut: its bar simply moves further right.
    return QStringLiteral("|          %1: %2").arg(name, value).leftJustified(kFactsWidth - 1, QLatin1Char(' ')) +
           QLatin1Char('|');
}

}  // namespace

// The base class comes first because applicationDirPath() needs a living application object. It
// takes argc by reference and removes the options Qt itself knows, so m_argc, copied afterwards,
// holds the count that remains. m_argv is only a pointer: the vector must outlive this object.
CZQTOOLSApplication::CZQTOOLSApplication(int& argc, char** argv, bool zephranMode, bool supportedPlatform)
    : QCoreApplication(argc, argv), m_adapter(QCoreApplication::applicationDirPath(), zephranMode, supportedPlatform),
      m_interface(&m_adapter, zephranMode), m_zephranMode(zephranMode), m_supportedPlatform(supportedPlatform),
      m_argc(argc), m_argv(argv)
{
    orvState().g_applicationDir.setPath(QCoreApplication::applicationDirPath());
}

CZQTOOLSApplication::~CZQTOOLSApplication() = default;

CKOXAdapter* CZQTOOLSApplication::adapter()
{
    return &m_adapter;
}

CKOXInterface* CZQTOOLSApplication::koxInterface()
{
    return &m_interface;
}

bool CZQTOOLSApplication::isZephranMode() const
{
    return m_zephranMode;
}

bool CZQTOOLSApplication::isSupportedPlatform() const
{
    return m_supportedPlatform;
}

void CZQTOOLSApplication::getArguments(QStringList& out) const
{
    out.clear();
    for (int i = 0; i < m_argc; ++i)
        out.append(QString::fromLocal8Bit(m_argv[i]));
}

void CZQTOOLSApplication::deleteVmoSession()
{
    m_adapter.deleteSession();
}

int CZQTOOLSApplication::setServiceState(const QString& state)
{
    m_adapter.reloadVmoCredentials();
    const QString current = m_interface.getString(kNsZqOrv, ZqOrvMembers::kServiceState);
    // A state that already matches returns 0, the same as a successful write, so callers cannot
    // tell the two apart.
    if (current.compare(state, Qt::CaseInsensitive) == 0)
        return 0;
    return m_interface.setString(kNsZqOrv, ZqOrvMembers::kServiceState, state);
}

bool CZQTOOLSApplication::isSelfUpdateInProgress()
{
    const QString status = m_interface.getString(kNsZqOrv, ZqOrvMembers::kSelfUpdateStatus);
    // Any status but "None" decides alone: "InProgress" gives true, while an empty or other text
    // gives false without a look at the flag.
    if (status.compare(QLatin1String("None"), Qt::CaseInsensitive) != 0)
        return status.compare(QLatin1String("InProgress"), Qt::CaseInsensitive) == 0;
    if (!m_interface.getBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate))
        return false;
    const QString requestor = m_interface.getString(kNsZqOrv, ZqOrvMembers::kOperationRequestor);
    // Queued updates made on the host itself need no request state; anything
    // else is a self-update only while its request is installing.
    const bool queuedByHost = m_adapter.isRedfish() &&
                              m_interface.getInt(kNsUpdateTaskQueue, TaskQueueMembers::kMembersCount) > 0 &&
                              sameText(requestor, kRequestorOsAdministrator);
    if (!queuedByHost &&
        !sameText(m_interface.getString(kNsSettings, SettingsMembers::kRequestStatus), kRequestStateInstalling))
        return false;
    // The pages may still describe an update whose process has died, so the recorded process must
    // be alive. Zero or a negative id counts as no process.
    const int enginePid = m_interface.getInt(kNsZqOrv, ZqOrvMembers::kZqDqmPid);
    return enginePid > 0 && CGlobal::isProcessAlive(enginePid);
}

bool CZQTOOLSApplication::isProviderVersionLowerThan250(const QString& version)
{
    const QStringList fields = version.split(QLatin1Char('.'));
    // A missing or non-numeric field reads as 0.
    const int major = fields.value(0).toInt();
    const int minor = fields.value(1).toInt();
    const int submajor = fields.value(2).section(QLatin1Char('-'), 0, 0).toInt();
    ORV_LOG_INFO(QStringLiteral("major = %1 minor=%2 submajor=%3 ").arg(major).arg(minor).arg(submajor));
    // Only the first two fields decide: "2.4.9" is lower, "2.5.0-12" is not, and an empty version
    // reads as 0.0 and is lower. The third field, cut at its hyphen, is just logged.
    return major <= 1 || (major == 2 && minor <= 4);
}

void CZQTOOLSApplication::printOSAndVmoDetails()
{
    const QString rule(kFactsWidth, QLatin1Char('-'));
    QString text = QStringLiteral("OS and Vmo details:\n") + rule + QLatin1Char('\n');
    bool any = false;
    uint generation = 0;
    float firmware = 0;
    if (m_adapter.getVmoFirmwareVersion(generation, firmware) == 0) {
        text += factsRow(QStringLiteral("VMO Type"), QStringLiteral("Vmo%1").arg(generation));
        text += factsRow(QStringLiteral("Firmware Version"), QString::number(double(firmware), 'f', 2));
        any = true;
    }
    QString osName;
    QString osVersion;
    if (CGlobal::getOsNameAndVersion(osName, osVersion)) {
        text += factsRow(QStringLiteral("OS Name"), osName);
        text += factsRow(QStringLiteral("OS Version"), osVersion);
        any = true;
    }
    // Each source may fail without spoiling the other's rows; with neither there is nothing to
    // frame and no entry is written.
    if (!any)
        return;
    text += rule;
    ORV_LOG_DEST(LogLevel::Info, text, LogDestination::Service);
}
