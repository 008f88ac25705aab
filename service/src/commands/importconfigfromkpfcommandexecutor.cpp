/*
 * Mounts the baseline image named in the settings, looks on it for the agent's configuration file
 * and applies that file through the inner set executor. The work runs in a fixed order: mount,
 * find, read, apply, dismount. Finding and reading work on the mount points that the mount step
 * filled in, and applying is shared with the ordinary settings import, so both print the same
 * outcome messages. A failed mount ends the command with the mounter's own result, while an image
 * without a usable file counts as success.
 */
#include "commands/importconfigfromkpfcommandexecutor.h"

#include "commands/importconfigcommandexecutor.h"
#include "commands/settingsfile.h"
#include "media/isomounter.h"
#include "orv/controllerconstants.h"
#include "orv/log.h"
#include "orv/sametext.h"
#include "orv/scopeguard.h"
#include "orv/taskstateconstants.h"
#include "pages/settingsmembers.h"
#include "pages/zqorvmembers.h"
#include "resources/koxinterface.h"
#include "rest/restresult.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kMediaType = QStringLiteral("DVD");
const QString kConfigurationFolders = QStringLiteral("zqorv-1.0.1-*.linux.x86_64_conf");
const QString kConfigurationFile = QStringLiteral("orv_cfg.dat");

}  // namespace

CImportConfigFromKPFCommandExecutor::CImportConfigFromKPFCommandExecutor(bool serviceMode, bool silent,
                                                                         CKOXAdapter* adapter,
                                                                         CKOXInterface* koxInterface,
                                                                         const HIntentList& parameters,
                                                                         CCommandExecutorSharedPtr setExecutor)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_adapter(adapter), m_parameters(parameters),
      m_setExecutor(std::move(setExecutor))
{}

CImportConfigFromKPFCommandExecutor::~CImportConfigFromKPFCommandExecutor() = default;

// Both conditions must hold: the self-update flag and the installing status. Unlike the ordinary
// import, there is no list of idle states and no exception for offline mode.
bool CImportConfigFromKPFCommandExecutor::isCommandAllowed()
{
    const QString status = m_koxInterface->getString(kNsSettings, SettingsMembers::kRequestStatus);
    if (m_koxInterface->getBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate) && sameText(status, kRequestStateInstalling))
        return true;
    printAndLog(QStringLiteral("Current deploy status is %1. ImportConfig command is not allowed").arg(status), false,
                true, 0, 0);
    return false;
}

bool CImportConfigFromKPFCommandExecutor::readConfigFile(const QString& fileName, HIntentList& parameters)
{
    // A link on the image could lead anywhere on the host.
    return SettingsFile::readSettings(fileName, false, false, parameters);
}

QString CImportConfigFromKPFCommandExecutor::configurationFile(const QStringList& mountPoints)
{
    // The first folder found settles the search. If the first mount point has just "zq/swpackages"
    // and the second has "packages", the one on the first is taken, and the second is not tried
    // even when no configuration folder matches there.
    QString packages;
    for (const QString& mountPoint : mountPoints) {
        for (const QString& folder :
             {mountPoint + QStringLiteral("/packages"), mountPoint + QStringLiteral("/zq/swpackages")}) {
            if (QFileInfo(folder).isDir()) {
                packages = folder;
                break;
            }
        }
        if (!packages.isEmpty())
            break;
    }
    if (packages.isEmpty())
        return QString();
    // By name: the listing's own order changes from one run to the next.
    // The pattern matches in any case.
    const QStringList matching =
        QDir(packages).entryList({kConfigurationFolders}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Names are compared as text, not as numbers: of "zqorv-1.0.1-10.linux.x86_64_conf" and
    // "zqorv-1.0.1-9.linux.x86_64_conf" the one with 10 sorts first and is used.
    if (matching.isEmpty())
        return QString();
    // The path is built without checking that the file is there; importFromImage() does that.
    return packages + QLatin1Char('/') + matching.first() + QLatin1Char('/') + kConfigurationFile;
}

int CImportConfigFromKPFCommandExecutor::importFromImage(const QStringList& mountPoints)
{
    const QString file = configurationFile(mountPoints);
    // A missing or unreadable file prints an error but returns 0, so it does not make the command
    // fail. The path in the message is empty when no configuration folder was found.
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        printAndLog(QStringLiteral("Config file %1 does not exist in KPF").arg(file), false, true, 1, 0);
        return 0;
    }
    HIntentList parameters;
    if (!readConfigFile(file, parameters)) {
        printAndLog(QStringLiteral("Error while reading config file %1").arg(file), false, true, 1, 0);
        return 0;
    }
    return CImportConfigCommandExecutor::applySettings(*this, *m_setExecutor, parameters);
}

int CImportConfigFromKPFCommandExecutor::execute()
{
    printAndLog(QStringLiteral("Importing configuration settings"), false, true, 0, 0);
    const QString uri = m_koxInterface->getString(kNsSettings, SettingsMembers::kUriBaseline);
    // Declared before the guard that refers to it, so it is destroyed after the guard and is still
    // alive whenever the guard's function runs.
    CIsoMounter mounter(m_adapter);
    QStringList mountPoints;
    const int mounted = mounter.mountISO(uri, mountPoints, kMediaType);
    // This return lies before the guard is created, so a failed mount is not followed by a
    // dismount from here. The busy case differs only in its log text; the caller gets the
    // mounter's code either way.
    if (mounted != 0) {
        ORV_LOG_ERROR(mounted == RestResult::kConnectionLimit
                          ? QStringLiteral("Unable to mount KPF because Vmo virtual media is busy")
                          : QStringLiteral("Unable to mount KPF"));
        return mounted;
    }
    // On every way out, exceptions included: else every later mount finds
    // the virtual media busy.
    CScopeGuard dismount([&mounter] {
        ORV_LOG_INFO(QStringLiteral("Dismounting ISO\n"));
        // A failed dismount is logged and does not change the import's result.
        if (mounter.dismountISO(kMediaType) != 0)
            ORV_LOG_INFO(QStringLiteral("Dismounting ISO failed\n"));
    });
    const int result = importFromImage(mountPoints);
    dismount.release();
    return result;
}
