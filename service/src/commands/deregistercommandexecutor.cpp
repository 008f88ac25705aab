#include "commands/deregistercommandexecutor.h"

#include "commands/servicecommandchecks.h"
#include "orv/controllerconstants.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"
#include "orv/processstate.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

CDeregisterCommandExecutor::CDeregisterCommandExecutor(bool serviceMode, bool silent,
                                                       CZQToolsServiceManagerSharedPtr serviceManager,
                                                       CCommandExecutorSharedPtr stopExecutor, CKOXAdapter* adapter,
                                                       CKOXInterface* koxInterface, bool removeProvider,
                                                       bool removeLockFiles)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_serviceManager(std::move(serviceManager)),
      m_stopExecutor(std::move(stopExecutor)), m_adapter(adapter), m_interface(koxInterface),
      m_removeProvider(removeProvider), m_removeLockFiles(removeLockFiles)
{
    ServiceCommandChecks::requireServiceManager(m_serviceManager);
}

CDeregisterCommandExecutor::~CDeregisterCommandExecutor() = default;

bool CDeregisterCommandExecutor::isCommandAllowed()
{
    return true;
}

int CDeregisterCommandExecutor::execute()
{
    int result = 1;
    if (m_removeProvider) {
        bool found = false;
        if (m_adapter->deregisterProvider(&found) == 0) {
            printAndLog(found ? QStringLiteral("Successfully removed ORV KOX Provider")
                              : QStringLiteral("No ORV KOX Provider is registered; there is nothing to remove"),
                        true, true, 0, 0);
            for (const QString& page : {kNsZqOrv, kNsSettings, kNsSystemInventory})
                m_interface->invalidateNamespace(page);
            result = 0;
        } else {
            printAndLog(QStringLiteral("Failed to remove the ORV KOX Provider"), true, true, 1, 0);
        }
    }
    if (m_removeLockFiles)
        deleteLockFiles();
    return result;
}

QStringList CDeregisterCommandExecutor::lockFiles()
{
    QDir root = orvState().g_applicationDir;
    if (!root.cdUp()) {
        ORV_LOG_INFO(QStringLiteral("Unable to access folder  %1").arg(orvState().g_applicationDir.absolutePath()));
        return {};
    }
    return {orvState().g_logDir.absoluteFilePath(QStringLiteral("vmorest.lock")),
            root.absoluteFilePath(QStringLiteral("ondemand.lock")),
            root.absoluteFilePath(QStringLiteral("service.lock"))};
}

void CDeregisterCommandExecutor::deleteLockFiles()
{
    for (const QString& path : lockFiles()) {
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            continue;
        // Only in a folder no other user could have put there; a link goes
        // as a link.
        QString why;
        const bool removed = CGlobal::isSafePath(info.absolutePath(), &why) && QFile::remove(path);
        if (removed)
            ORV_LOG_INFO(QStringLiteral("Deleted %1").arg(info.fileName()));
        else
            ORV_LOG_INFO(QStringLiteral("Failed to delete %1").arg(info.fileName()) +
                         (why.isEmpty() ? QString() : QStringLiteral(": %1").arg(why)));
    }
}
