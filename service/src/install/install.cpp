// One component installation from end to end: the unpacking, the installer
// of the bundle's kind and its one retry, the installation log, the audit
// event and the clean-up of everything the download left.
#include "install/install.h"

#include "install/esxclioutputparser.h"
#include "orv/auditsink.h"
#include "orv/clock.h"
#include "orv/fixedpaths.h"
#include "orv/globalfiles.h"
#include "orv/globalprocess.h"
#include "orv/globalsafepath.h"
#include "orv/installconstants.h"
#include "orv/log.h"
#include "orv/logger.h"
#include "orv/messagecodes.h"
#include "orv/processstate.h"
#include "orv/resultmessageconstants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The raw codes after which the same installer runs once more: a dependency
// failure and output the parser did not understand.
bool worthRetrying(int rawCode)
{
    return rawCode == CEsxcliOutputParser::kDependencyFailure || rawCode == CEsxcliOutputParser::kNotUnderstood;
}

// A name with a NUL would reach the file system cut short.
bool holdsNoNul(const QString& name)
{
    return !name.contains(QChar(0));
}

// The download itself: only a name that stands for a file of the folder.
bool namesAFile(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..") && holdsNoNul(name);
}

// A tree of the installation's own goes whole, hidden entries too; a link
// in its place is removed as a link, and nothing it leads to goes with it.
bool removeTree(const QString& path)
{
    if (QFileInfo(path).isSymLink())
        return QFile::remove(path);
    return QDir(path).removeRecursively();
}

// The download and everything unpacked from it; for a firmware component
// also its payload on the host.
void cleanUp(const QString& location, const QString& componentFile, bool firmware)
{
    if (namesAFile(componentFile) && !CGlobal::removeFile(location + QLatin1Char('/') + componentFile))
        ORV_LOG_ERROR(QStringLiteral("Failed to remove the file %1").arg(componentFile));
    if (CInstall::isPlainComponentName(componentFile)) {
        const QString folder = location + QLatin1Char('/') + QString(componentFile).remove(QStringLiteral(".zip"));
        const QFileInfo info(folder);
        if ((info.exists() || info.isSymLink()) && !removeTree(folder))
            ORV_LOG_ERROR(QStringLiteral("Failed to remove the folder %1").arg(folder));
    }
    if (!firmware)
        return;
    const QString tessivo = QString::fromLatin1(FixedPaths::kTessivoDir);
    if (removeTree(tessivo))
        ORV_LOG_INFO(QStringLiteral("Tessivo folder Successfully removed "));
    else
        ORV_LOG_ERROR(QStringLiteral("Failed to remove the folder %1").arg(tessivo));
}

// The log of a component that was not installed: why.
QString notInstalledLog(const QString& componentFile, const QString& why)
{
    return kInstallLogHeader + QStringLiteral("\nComponent name : %1\n").arg(componentFile) +
           QStringLiteral("Not installed: %1").arg(why) + kInstallLogFooter;
}

// The log of a software bundle: the tool's console output stays in its
// console log file.
QString softwareBundleLog(const QString& bundleName, int normalizedCode)
{
    return kInstallLogHeader + QStringLiteral("\nComponent name : %1\n").arg(bundleName) +
           QStringLiteral("Return Code : %1").arg(normalizedCode) + kInstallLogFooter;
}

}  // namespace

CInstall::CInstall() : m_parser(std::make_unique<CEsxcliOutputParser>()) {}

CInstall::~CInstall() = default;

bool CInstall::isPlainComponentName(const QString& name)
{
    const QString stem = QString(name).remove(QStringLiteral(".zip"));
    return !name.contains(QLatin1Char('/')) && !stem.isEmpty() && stem != QLatin1String(".") &&
           stem != QLatin1String("..") && holdsNoNul(name);
}

int CInstall::deployComponent(const QString& location, const QString& componentFile, const QStringList& parameters,
                              bool /*ownPackage*/, QString& logText, QString& resultText, int& /*processId*/,
                              int timeLimitMs)
{
    const qint64 deadline = timeLimitMs > 0 ? CClock::current()->monotonicMs() + timeLimitMs : CGlobal::kNoDeadline;
    ORV_LOG_INFO(QStringLiteral("Deploying component %1 at location %2 with parameters %3")
                     .arg(componentFile, location, parameters.join(QLatin1Char(' '))));
    // A component that is not installed is a failure that says why.
    resultText = kMsgIdUpdateFailed;
    QString why;
    // Nothing in a folder others could change is unpacked, run or removed.
    if (!isSafeLocation(location, why)) {
        logText = notInstalledLog(componentFile, why);
        return MessageCode::kNoInstallOutcome;
    }
    if (!isPlainComponentName(componentFile)) {
        logUnusableName(componentFile, why);
        logText = notInstalledLog(componentFile, why);
        cleanUp(location, componentFile, false);
        return MessageCode::kNoInstallOutcome;
    }
    QString bundleName = componentFile;
    QString bundleFolder = location;
    if (!unpackBundle(bundleName, bundleFolder, deadline, 0, why)) {
        ORV_LOG_ERROR(QStringLiteral("Failed to get the bundle zip from the component %1 located at %2")
                          .arg(componentFile, location));
        logText = notInstalledLog(componentFile, QStringLiteral("it could not be unpacked: ") + why);
        cleanUp(location, componentFile, false);
        return MessageCode::kNoInstallOutcome;
    }
    ORV_LOG_INFO(QStringLiteral("Component bundle identified is %1 at location %2").arg(bundleName, bundleFolder));
    const Kind kind = kindOf(bundleName);
    const Attempt attempt{bundleFolder, bundleName, parameters, deadline};
    int rawCode = CEsxcliOutputParser::kUndecided;
    QString text = kMsgIdUpdateFailed;
    int attempts = 1;
    int result = runInstaller(kind, attempt, rawCode, text);
    if (worthRetrying(rawCode)) {
        ORV_LOG_DEST(LogLevel::Info, QStringLiteral("Retrying the deployment of %1").arg(bundleName),
                     LogDestination::Service);
        attempts = 2;
        result = runInstaller(kind, attempt, rawCode, text);
    }
    ORV_LOG_DEST(LogLevel::Info,
                 QStringLiteral("Component %1 had been attempted to install %2 time(s)").arg(bundleName).arg(attempts),
                 LogDestination::Service);
    int normalized = -1;
    normalizeReturnCode(rawCode, normalized);
    logText = kind == Kind::Software ? softwareBundleLog(bundleName, normalized) : readComponentLogFile();
    resultText = text.isEmpty() && result == MessageCode::kNoInstallOutcome ? kMsgIdUpdateFailed : text;
    if (CLogger* logger = orvState().g_logger)
        logger->auditEvent(logText, normalized, bundleName, true, AuditTarget::kAll);
    cleanUp(location, componentFile, kind == Kind::Firmware);
    return result;
}

void CInstall::normalizeReturnCode(int rawCode, int& normalizedCode)
{
    normalizedCode = rawCode == 0 || rawCode == 1 || rawCode == 2 ? rawCode : -1;
}

int CInstall::runInstaller(Kind kind, const Attempt& attempt, int& rawCode, QString& resultText)
{
    switch (kind) {
    case Kind::Firmware:
        return deployVMwFirmwareComponent(attempt, rawCode, resultText);
    case Kind::Vmexe:
        return deployVmexeComponent(attempt, rawCode, resultText);
    case Kind::Software:
        break;
    }
    return deploySoftwareBundle(attempt, rawCode, resultText);
}

// The first rule that matches wins; case is ignored.
CInstall::Kind CInstall::kindOf(const QString& bundleName)
{
    const QString name = bundleName.trimmed();
    if (name.endsWith(QLatin1String("_VMw.zip"), Qt::CaseInsensitive))
        return Kind::Firmware;
    if (name.endsWith(QLatin1String(".vmexe64"), Qt::CaseInsensitive) ||
        name.endsWith(QLatin1String(".vmexe"), Qt::CaseInsensitive))
        return Kind::Vmexe;
    return Kind::Software;
}

bool CInstall::isSafeLocation(const QString& location, QString& why)
{
    QString unsafe;
    if (CGlobal::isSafePath(location, &unsafe))
        return true;
    why =
        QStringLiteral("The staging directory %1 is not safe to unpack and run components in (%2); nothing is unpacked")
            .arg(location, unsafe);
    ORV_LOG_ERROR(why);
    return false;
}

void CInstall::logUnusableName(const QString& componentFile, QString& why)
{
    why = QStringLiteral("The component file name [%1] is not a plain file name of the staging directory; nothing is "
                         "unpacked from it")
              .arg(componentFile);
    ORV_LOG_ERROR(why);
}
