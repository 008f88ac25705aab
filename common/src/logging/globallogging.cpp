// Logging set-up: the log directory, the numbered log file and the global logger.
#include "orv/globallogging.h"
#include "orv/auditsink.h"
#include "orv/globalstate.h"
#include "orv/logger.h"

#include <QFileInfo>
#include <QMap>
#include <QRegExp>

#include <cstdio>

CLogger* g_logger = nullptr;
unsigned char g_automaticMode = 0;

namespace {

const QString kLogDirectory = QStringLiteral("/opt/orv/tmp");
constexpr qint64 kLogFileLimit = 9999999;

}  // namespace

void CGlobal::initLogging(const QString& base)
{
    if (initDirectories())
        initGlobalLogger(base);
}

bool CGlobal::initDirectories()
{
    g_logDir.setPath(kLogDirectory);
    return initTempDirectory();
}

bool CGlobal::initTempDirectory()
{
    g_tempDir.setPath(kLogDirectory);
    return true;
}

void CGlobal::initGlobalLogger(const QString& base)
{
    if (g_logger)
        return;
    g_logger = new CLogger(QStringLiteral("Global"), 1, true, false, 3);
    if (!g_logger->createPrivate()) {
        std::fputs(QStringLiteral("ERROR :: Failed to initialize the global logger\n").toUtf8().constData(), stdout);
        return;
    }
    g_logFilePath = chooseLogFile(g_logDir.absolutePath(), base);
    g_logger->addLogFile(g_logFilePath, QStringLiteral("ORV Log"));
}

QString CGlobal::chooseLogFile(const QString& directory, const QString& base)
{
    QDir dir(directory);
    QString candidate = base + QStringLiteral("_1.log");
    if (dir.exists()) {
        const QStringList names =
            dir.entryList(QStringList{base + QStringLiteral("_*.log")}, QDir::Files | QDir::Hidden, QDir::Unsorted);
        QMap<uint, QString> byNumber;
        QRegExp pattern(QStringLiteral("orv[service]*_(\\d+).log"), Qt::CaseSensitive);
        for (const QString& name : names) {
            if (pattern.indexIn(name) < 0)
                continue;
            bool ok = false;
            const uint number = pattern.cap(1).toUInt(&ok);
            if (ok)
                byNumber.insert(number, name);
        }
        if (!byNumber.isEmpty()) {
            const uint highest = byNumber.lastKey();
            candidate = byNumber.last();
            if (QFileInfo(dir, candidate).size() > kLogFileLimit) {
                candidate = QStringLiteral("%1_%2.log").arg(base).arg(highest + 1);
                while (byNumber.size() > 1) {
                    dir.remove(byNumber.first());
                    byNumber.erase(byNumber.begin());
                }
            }
        }
    }
    return dir.absoluteFilePath(candidate);
}

void CGlobal::destroyGlobalLogger()
{
    delete g_logger;
    g_logger = nullptr;
}

void CGlobal::releaseGlobalLogger()
{
    if (g_logger)
        destroyGlobalLogger();
}

QString CGlobal::getAuditGuid()
{
    return QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
}

bool CGlobal::isAutomaticMode()
{
    return g_automaticMode != 0;
}

namespace {
CGlobal::AuditSinkFactory g_auditSinkFactory = nullptr;
}

void CGlobal::setAuditSinkFactory(AuditSinkFactory factory)
{
    g_auditSinkFactory = factory;
}

CGlobal::AuditSinkFactory CGlobal::auditSinkFactory()
{
    return g_auditSinkFactory;
}
