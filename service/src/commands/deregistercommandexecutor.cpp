#include "commands/deregistercommandexecutor.h"

#include "commands/servicecommandchecks.h"
#include "orv/controllerconstants.h"
#include "orv/globalconsole.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"
#include "orv/processstate.h"
#include "resources/koxinterface.h"
#include "rest/koxadapter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>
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

namespace {

// Whether another process holds the lock file now, tried the way its holders
// take it. The on-demand lock is this command's own (taken here when not yet
// held); the others are taken for the moment of the removal, so a holder
// that comes later finds no file. A file that cannot be opened without
// following a link is no lock anyone holds.
bool heldElsewhere(const QString& path, int& fd)
{
    fd = -1;
    if (QFileInfo(path).fileName() == QLatin1String("ondemand.lock"))
        return CGlobal::acquireInstanceLock(1) == 1;
    fd = CGlobal::openExclusiveLock(path);
    return fd < 0 && errno == EWOULDBLOCK;
}

}  // namespace

void CDeregisterCommandExecutor::deleteLockFiles()
{
    for (const QString& path : lockFiles()) {
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            continue;
        // Only in a folder no other user could have put there; a link goes
        // as a link.
        QString why;
        if (!CGlobal::isSafePath(info.absolutePath(), &why)) {
            ORV_LOG_INFO(QStringLiteral("Failed to delete %1: %2").arg(info.fileName(), why));
            continue;
        }
        // A running service or command keeps its lock: without the file a
        // second instance would start beside it.
        int fd = -1;
        if (heldElsewhere(path, fd)) {
            printAndLog(QStringLiteral("%1 is kept: a running ORV process holds it").arg(info.fileName()), true, true,
                        0, 0);
            continue;
        }
        const bool removed = QFile::remove(path);
        if (fd >= 0)
            ::close(fd);
        if (removed)
            ORV_LOG_INFO(QStringLiteral("Deleted %1").arg(info.fileName()));
        else
            ORV_LOG_INFO(QStringLiteral("Failed to delete %1").arg(info.fileName()));
    }
}
