// The entry of `orv`: the start-up steps in their fixed order, then the
// service body or one command, and the exit status (0 or 1 only).
#include "app/controllerloghook.h"
#include "app/zqtoolsapplication.h"
#include "audit/auditlog.h"
#include "commands/commandlinemask.h"
#include "orv/auditsink.h"
#include "orv/globalconsole.h"
#include "orv/globalcrypto.h"
#include "orv/globaldatabase.h"
#include "orv/globallogging.h"
#include "orv/globalsystem.h"
#include "orv/log.h"
#include "orv/logger.h"
#include "orv/messagecodes.h"
#include "orv/migrationsequence.h"
#include "orv/processstate.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>

namespace {

char g_serviceProgramName[] = "orv ";
char g_serviceSwitch[] = "/svc";
char* g_serviceArguments[] = {g_serviceProgramName, g_serviceSwitch, nullptr};

bool firstArgumentHas(const QString& first, const char* word)
{
    return first.contains(QLatin1String(word), Qt::CaseInsensitive);
}

// ZEPHRAN read as a decimal integer: "1" and "01" turn zephran mode on;
// unset or non-numeric reads as 0.
bool readZephranMode()
{
    bool ok = false;
    const int value = qgetenv("ZEPHRAN").trimmed().toInt(&ok, 10);
    return ok && value == 1;
}

// The installer's lock file's path.
QString installerLock()
{
    QString temp;
    CGlobal::getTempPath(temp);
    return QDir(temp).filePath(QStringLiteral("installer.lock"));
}

// The one on-demand call: every exception ends it with status 1, its text
// logged and shown on standard error.
int runCommand(CZQTOOLSApplication& app)
{
    try {
        const int result = app.runOnDemandCommand();
        return result == 0 || result == MessageCode::kSuccess ? 0 : 1;
    } catch (const std::exception& e) {
        const QString text = QString::fromLocal8Bit(e.what());
        ORV_LOG_ERROR(QStringLiteral("Application error: %1\n").arg(text));
        CGlobal::printErrorOnConsole(text);
    } catch (...) {
        ORV_LOG_ERROR(QStringLiteral("Unknown application error\n"));
        CGlobal::printErrorOnConsole(QStringLiteral("Unknown application error"));
    }
    return 1;
}

}  // namespace

// Start-up in its order, the steps before and after the crypto library each
// under their own handlers, reads best in one place.
// NOLINTNEXTLINE(readability-function-size)
int main(int argc, char* argv[])
{
    QString first = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (first.isEmpty()) {
        first = QStringLiteral("/svc");
        argc = 2;
        argv = g_serviceArguments;
    }
    const bool serviceMode = firstArgumentHas(first, "/svc");
    // A stop signal that comes while the service starts must find its
    // handler, not end the process with the signal's default action.
    if (serviceMode)
        CZQTOOLSApplication::installSignalHandlers();

    CGlobal::setAuditSinkFactory([]() -> CAuditSink* { return new CAuditLog; });
    orvloghook::install();

    std::unique_ptr<CZQTOOLSApplication> app;
    std::unique_ptr<CMigrationSequence> migration;
    bool zephranMode = false;
    bool flushAudit = false;
    int status = 0;
    // Every error path but the on-demand call's sends the audit records too.
    const auto fail = [&status, &flushAudit](const QString& logged) {
        ORV_LOG_ERROR(logged);
        status = 1;
        flushAudit = true;
    };

    // Steps up to the crypto library: any exception ends start-up.
    bool started = false;
    try {
        CGlobal::detectSupportedController();
        if (!orvState().g_isSupportedPlatform) {
            CGlobal::printOnConsole(QStringLiteral("ORV is not supported on pre-Vor10(Vor9/Vor8) systems."));
            std::exit(1);
        }
        qputenv("LANG", "en_US.utf8");
        orvState().g_automaticMode = serviceMode ? 1 : 0;
        CGlobal::initLogging(serviceMode ? QStringLiteral("orvservice") : QStringLiteral("orv"));
        zephranMode = readZephranMode();
        app = std::make_unique<CZQTOOLSApplication>(argc, argv, zephranMode, orvState().g_isSupportedPlatform);
        // One service at a time: a second one leaves the pages, the pid file
        // and the database to the one that runs.
        if (serviceMode && CGlobal::acquireInstanceLock(0) != 0) {
            const QString text = QStringLiteral("ORV Service is already running");
            ORV_LOG_ERROR(text);
            CGlobal::printOnConsole(text);
            std::exit(1);
        }
        if (CGlobal::loadOpenSsl() != 0) {
            const QString text = QStringLiteral("Error While loading OpenSSL library");
            fail(text);
            CGlobal::printOnConsole(text);
            orvState().g_gatherLogsAtExit = true;
        } else {
            started = true;
        }
    } catch (const std::exception& e) {
        fail(QStringLiteral("Start-up failed: %1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        fail(QStringLiteral("Start-up failed: unknown error"));
    }

    if (started) {
        try {
            if (firstArgumentHas(first, "/waitforupgrade"))
                std::exit(1);
            if (!serviceMode && QFileInfo::exists(installerLock()) && !firstArgumentHas(first, "-installer") &&
                !firstArgumentHas(first, "-migratedb")) {
                ORV_LOG_INFO(
                    QStringLiteral("ORV installation is in progress (%1 is there), please retry the command later\n")
                        .arg(installerLock()));
                CGlobal::printOnConsole(
                    QStringLiteral("ORV installation is in progress, please retry the command later."));
                std::exit(1);
            }
            // The first argument may carry a password.
            ORV_LOG_INFO(QStringLiteral("Arguments=%1").arg(maskCommandArguments({first})));
            migration = std::make_unique<CMigrationSequence>();
            if (migration->runAtStartup(first))
                std::exit(1);
            CGlobal::initDatabase();
            if (serviceMode)
                status = startOnLinuxAsService() ? 0 : 1;
            else
                status = runCommand(*app);
        } catch (const std::runtime_error& e) {
            fail(QStringLiteral("Caught runtime error: %1").arg(QString::fromLocal8Bit(e.what())));
        } catch (const std::exception& e) {
            fail(QStringLiteral("Caught error: %1").arg(QString::fromLocal8Bit(e.what())));
        } catch (...) {
            fail(QStringLiteral("Caught unknown error"));
        }
    }

    migration.reset();
    if (orvState().g_gatherLogsAtExit)
        CGlobal::runOfflineGatherLogs(orvState().g_applicationDir.absolutePath(), zephranMode,
                                      orvState().g_isSupportedPlatform);
    if (flushAudit && orvState().g_logger)
        orvState().g_logger->flushAudit();
    CGlobal::releaseGlobalLogger();
    app.reset();
    // Last: while the pid file is there, the service manager sees the
    // service run, and the stop's last writes and farewells are done now.
    if (serviceMode)
        CGlobal::deleteLinuxServicePidFile();
    return status;
}
