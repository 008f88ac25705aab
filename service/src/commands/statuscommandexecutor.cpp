/*
 * Prints either the full status report or, with m_serverSettings, one of two short views picked by
 * the controller's security state. The task view reads the request and the configuration tasks,
 * prints them, and turns them into the result: 0 when at least one is pending, 1 otherwise. The
 * install-set view looks for a file on USB mount points and has no say in the result. Both views
 * write their lines through printLine().
 */
#include "commands/statuscommandexecutor.h"

#include "media/isomounter.h"
#include "orv/controllerconstants.h"
#include "orv/globalconsole.h"
#include "orv/globalstaging.h"
#include "orv/log.h"
#include "orv/recordtext.h"
#include "orv/sametext.h"
#include "orv/taskstateconstants.h"
#include "pages/serversettingsmembers.h"
#include "pages/tasksettingsmembers.h"
#include "report/report.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"

namespace {

const QString kProduction = QStringLiteral("Production");
const QString kInstallSetFile = QStringLiteral("installset.json");

void printLine(const QString& label, const QString& value)
{
    CGlobal::printOnConsole(CReport::fieldLine(label, value), true);
}

}  // namespace

CStatusCommandExecutor::CStatusCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface,
                                               CKOXAdapter* adapter, bool zephranMode, bool serverSettings)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_namespaceInterface(koxInterface), m_adapter(adapter),
      m_zephranMode(zephranMode), m_serverSettings(serverSettings)
{}

CStatusCommandExecutor::~CStatusCommandExecutor() = default;

bool CStatusCommandExecutor::isCommandAllowed()
{
    return true;
}

int CStatusCommandExecutor::execute()
{
    // The plain report gives 0 whatever it shows; of the three outputs, the task view alone can
    // make this command return 1.
    if (!m_serverSettings) {
        CReport report(m_namespaceInterface, m_adapter, QString(), false);
        report.generate(m_zephranMode);
        return 0;
    }
    // A state that cannot be read counts as Production.
    QString state = kProduction;
    m_adapter->getVmoSecurityState(state);
    if (sameText(state, kProduction))
        return printTaskStatus();
    // Gives 0 also when the install set was not found, since the view returns nothing.
    printInstallSetStatus();
    return 0;
}

int CStatusCommandExecutor::printTaskStatus()
{
    const COperatingSystemSettingsNS page = m_namespaceInterface->getOperatingSystemSettingsNS();
    bool ok = false;
    const HSharedPtr installState = page.getHIntentValue(ServerSettingsMembers::kInstallState, ok);
    if (!ok || !installState) {
        // No request to look at is no pending one: the caller would start
        // an offline update with nothing to do.
        const QString text = QStringLiteral("Unable to read InstallState from zqserversettings namespace");
        ORV_LOG_ERROR(text);
        CGlobal::printErrorOnConsole(text);
        return 1;
    }
    QString state = recordText(installState, ServerSettingsMembers::kState);
    QString baseline = page.getStringValue(ServerSettingsMembers::kBaselineUri, ok);
    // The call on the left runs first and sets ok, so the test on the right belongs to this value:
    // a flag that cannot be read prints as "No".
    const bool force = page.getBoolValue(ServerSettingsMembers::kForceInstall, ok) && ok;
    printLine(QStringLiteral("Update Manager URL"), page.getStringValue(ServerSettingsMembers::kApplianceUri, ok));
    printLine(QStringLiteral("Deploy Type"), page.getStringValue(ServerSettingsMembers::kInstallType, ok));

    const HIntentList tasks =
        m_namespaceInterface->getHIntentList(kNsTrTaskSettings, TaskSettingsMembers::kTaskSettings);
    QString bios;
    QString storage;
    // Besides the text for the "Task Status" line this fills bios and storage, which the loop at
    // the end needs for the result.
    const QString biosAndStorage = CReport::biosAndStorageStatus(tasks, &bios, &storage);
    // On Redfish a staged or installing request is treated as pending. This must come before the
    // line is printed and before the loop: both use the changed state, and without it a staged
    // request with no pending task would give 1.
    if (m_adapter->isRedfish() && (sameText(state, kRequestStateStaged) || sameText(state, kRequestStateInstalling)))
        state = kInstallStatePending;
    printLine(QStringLiteral("Task Status"), biosAndStorage + QStringLiteral("Deploy:%1").arg(state));
    // Masks the text in place, so it has to come before the line that prints it.
    CGlobal::maskUriCredentials(baseline);
    printLine(QStringLiteral("Baseline URI"), baseline);
    printLine(QStringLiteral("Force Deploy"), force ? QStringLiteral("Yes") : QStringLiteral("No"));
    printLine(QStringLiteral("Vmo Security Mode"), kProduction);

    // One match is enough: with bios pending and the other two not, the result is 0.
    for (const QString& s : {state, storage, bios})
        if (sameText(s, kInstallStatePending))
            return 0;
    ORV_LOG_ERROR(QStringLiteral("Cannot proceed offline update wit Deploy: %1, LocalStorage: %2, Bios: %3")
                      .arg(state, storage, bios));
    return 1;
}

void CStatusCommandExecutor::printInstallSetStatus()
{
    // The USB listing needs no controller.
    CIsoMounter mounter(nullptr);
    QString mountPoint;
    mounter.getUsbMountPoints(mountPoint, QStringList{kInstallSetFile});
    // An empty mountPoint means no USB mount point with the file was reported.
    const QString deploy = mountPoint.isEmpty() ? QStringLiteral("Uninitialized") : kInstallStatePending;
    printLine(QStringLiteral("Task Status"), QStringLiteral("Bios:NA; LocalStorage:NA; Deploy:") + deploy);
    printLine(QStringLiteral("Vmo Security Mode"), QStringLiteral("High Security"));
}
