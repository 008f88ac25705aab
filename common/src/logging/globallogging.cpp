// Logging set-up: the log directory, the numbered log file and the global logger.
#include "orv/globallogging.h"
#include "logging/loggerhold.h"
#include "orv/auditsink.h"
#include "orv/fixedpaths.h"
#include "orv/logger.h"
#include "orv/processstate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <cstdio>
#include <mutex>

namespace {

const QString kLogDirectory = QString::fromLatin1(FixedPaths::kLogDir);
using CGlobal::kLogFileLimit;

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
    const QString directory = orvState().g_logDir.absolutePath();
    const QString path = chooseLogFile(directory, base);
    // A long cycle rotates by the same numbering as a new one would.
    logger->addLogFile(path, QStringLiteral("ORV Log"), kLogFileLimit, [directory, base](const QString& current) {
        // Another process of the same base may have started a newer one.
        const QString chosen = chooseLogFile(directory, base);
        return chosen != current ? chosen : nextLogFile(directory, base);
    });
    CLoggerHold::publish(logger, path);
}

namespace {

// The numbered files of one base name, by number.
QMap<uint, QString> numberedLogFiles(const QDir& dir, const QString& base)
{
    QMap<uint, QString> byNumber;
    if (!dir.exists())
        return byNumber;
    const QStringList names =
        dir.entryList(QStringList{base + QStringLiteral("_*.log")}, QDir::Files | QDir::Hidden, QDir::Unsorted);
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
    return byNumber;
}

// The file after the newest; of the older ones only the newest stays.
QString startNextLogFile(QDir& dir, const QString& base, QMap<uint, QString>& byNumber)
{
    const QString next = QStringLiteral("%1_%2.log").arg(base).arg(byNumber.lastKey() + 1);
    while (byNumber.size() > 1) {
        dir.remove(byNumber.first());
        byNumber.erase(byNumber.begin());
    }
    return dir.absoluteFilePath(next);
}

}  // namespace

QString CGlobal::chooseLogFile(const QString& directory, const QString& base)
{
    QDir dir(directory);
    QMap<uint, QString> byNumber = numberedLogFiles(dir, base);
    if (byNumber.isEmpty())
        return dir.absoluteFilePath(base + QStringLiteral("_1.log"));
    if (QFileInfo(dir, byNumber.last()).size() > kLogFileLimit)
        return startNextLogFile(dir, base, byNumber);
    return dir.absoluteFilePath(byNumber.last());
}

QString CGlobal::nextLogFile(const QString& directory, const QString& base)
{
    QDir dir(directory);
    QMap<uint, QString> byNumber = numberedLogFiles(dir, base);
    if (byNumber.isEmpty())
        return dir.absoluteFilePath(base + QStringLiteral("_1.log"));
    return startNextLogFile(dir, base, byNumber);
}

QString CGlobal::keepPreviousLogFile(const QString& path)
{
    // The name stays; the previous file is kept beside it, once.
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = QFile::encodeName(path + QStringLiteral(".1"));
    return std::rename(from.constData(), to.constData()) == 0 ? path : QString();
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
