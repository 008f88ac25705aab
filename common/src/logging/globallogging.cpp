// Logging set-up: the log directory, the numbered log file and the global logger.
#include "orv/globallogging.h"
#include "logging/loggerhold.h"
#include "orv/auditsink.h"
#include "orv/fixedpaths.h"
#include "orv/logger.h"
#include "orv/processstate.h"

#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <cstdio>
#include <mutex>

namespace {

const QString kLogDirectory = QString::fromLatin1(FixedPaths::kLogDir);
constexpr qint64 kLogFileLimit = 9999999;

// One set-up or tear-down of the global logger at a time.
std::mutex g_lifecycleLock;

}  // namespace

void CGlobal::initLogging(const QString& base)
{
    if (initDirectories())
        initGlobalLogger(base);
}

bool CGlobal::initDirectories()
{
    orvState().g_logDir.setPath(kLogDirectory);
    return initTempDirectory();
}

bool CGlobal::initTempDirectory()
{
    orvState().g_tempDir.setPath(kLogDirectory);
    return true;
}

// Other threads see the logger only once its file is open.
void CGlobal::initGlobalLogger(const QString& base)
{
    std::lock_guard<std::mutex> lock(g_lifecycleLock);
    if (orvState().g_logger)
        return;
    auto* logger = new CLogger(QStringLiteral("Global"), LoggerType::Global, LogLocation::Shown, RecordFormat::Line);
    if (!logger->createPrivate()) {
        std::fputs(QStringLiteral("ERROR :: Failed to initialize the global logger\n").toUtf8().constData(), stdout);
        CLoggerHold::publish(logger, orvState().g_logFilePath);
        return;
    }
    const QString path = chooseLogFile(orvState().g_logDir.absolutePath(), base);
    logger->addLogFile(path, QStringLiteral("ORV Log"));
    CLoggerHold::publish(logger, path);
}

QString CGlobal::chooseLogFile(const QString& directory, const QString& base)
{
    QDir dir(directory);
    QString candidate = base + QStringLiteral("_1.log");
    if (dir.exists()) {
        const QStringList names =
            dir.entryList(QStringList{base + QStringLiteral("_*.log")}, QDir::Files | QDir::Hidden, QDir::Unsorted);
        QMap<uint, QString> byNumber;
        const QRegularExpression pattern(QStringLiteral("orv[service]*_(\\d+).log"));
        for (const QString& name : names) {
            const QRegularExpressionMatch match = pattern.match(name);
            if (!match.hasMatch())
                continue;
            bool ok = false;
            const uint number = match.captured(1).toUInt(&ok);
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

// Records logged while it is torn down (by its audit sink) are dropped.
void CGlobal::destroyGlobalLogger()
{
    std::lock_guard<std::mutex> lock(g_lifecycleLock);
    delete CLoggerHold::withdraw();
}

void CGlobal::releaseGlobalLogger()
{
    destroyGlobalLogger();
}

QString CGlobal::getAuditGuid()
{
    return QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
}

bool CGlobal::isAutomaticMode()
{
    return orvState().g_automaticMode != 0;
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
