// Which packages of the image apply to this server, by the baseline's own
// package database, and the agent's own package among them: staged only
// when it is newer than the installed agent.
#include "orv/besteffort.h"
#include "orv/controllerconstants.h"
#include "orv/globalconsole.h"
#include "orv/globaldatabase.h"
#include "orv/globalfiles.h"
#include "orv/globalsafepath.h"
#include "orv/globalsystem.h"
#include "orv/log.h"
#include "pages/zqorvmembers.h"
#include "resources/koxinterface.h"
#include "staging/stagecommandexecutor.h"

#include <QDir>

namespace {

const QString kFilename = QStringLiteral("filename");

}  // namespace

// Suppose self discovery gives a.rpm and b.rpm, the catalogue lists a, b and c, and the image
// holds a, c and d. Then b goes because the image lacks it, c stays out because the database knows
// it but did not select it, and d is added as unknown: the result is a.rpm and d.rpm. On a failed
// read the list is left untouched.
int CStageCommandExecutor::getApplicableComponents(QStringList& applicable, const QString& databaseFile,
                                                   const QString& packageFolder)
{
    QStringList selfDiscovery;
    QStringList catalogue;
    const int result = CGlobal::readBaselinePackages(databaseFile, selfDiscovery, catalogue);
    if (result != 0)
        return result;
    for (const QString& name : selfDiscovery)
        if (isAcceptedName(name, QStringLiteral("package database")))
            applicable.append(name);
    // Links are left out. QDir matches these patterns without regard to case, unlike the exact
    // comparisons below.
    const QStringList listed =
        QDir(packageFolder)
            .entryList({QStringLiteral("*.rpm"), QStringLiteral("*.tsexe")},
                       QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    // Only what the image holds, by exact name; what the database does not
    // know always applies.
    for (int i = applicable.size() - 1; i >= 0; --i)
        if (!listed.contains(applicable.at(i), Qt::CaseSensitive))
            applicable.removeAt(i);
    for (const QString& file : listed)
        if (!catalogue.contains(file, Qt::CaseSensitive) && isAcceptedName(file, QStringLiteral("image package")))
            applicable.append(file);
    return 0;
}

// Answers whether the package is newer than the installed agent. The ownPackage flag is only ever
// raised, even for an older package, so the caller must start it at false.
bool CStageCommandExecutor::getOrvComponentVersion(const QString& folder, const QString& fileName, bool& ownPackage)
{
    const QString path = QDir(folder).absolutePath() + QLatin1Char('/') + fileName;
    const QString lower = fileName.toLower();
    QString version;
    if (lower.contains(QLatin1String("orv"))) {
        ownPackage = true;
        const int from = lower.indexOf(QLatin1String("orv-"));
        if (from >= 0) {
            // Skips the four characters of the marker and cuts at .linux:
            // orv-3.1.0-1.linux.x86_64.rpm gives 3.1.0-1. Without .linux the rest of the name
            // stays in the version.
            version = lower.mid(from + 4);
            const int to = version.indexOf(QLatin1String(".linux"));
            if (to >= 0)
                version = version.left(to);
        }
    }
    ORV_LOG_INFO(QStringLiteral("product version is %1").arg(version));
    // The package file itself is consulted only when the version text alone does not settle the
    // matter.
    const bool newer = CGlobal::isVersionAbove255(version) ||
                       (CGlobal::isVersion255(version) && CGlobal::getInstalledComponentVersion(path));
    if (!newer)
        return false;
    ORV_LOG_INFO(QStringLiteral("Available ORV component is %1").arg(lower));
    return true;
}

// The first package recognised as the agent's own decides, newer or not; later ones are not looked
// at. Its name is handed back in both cases, so the caller can remove an older one.
bool CStageCommandExecutor::findOrvComponentFile(const HIntentList& components, const QString& folder, QString& ownName)
{
    for (const HSharedPtr& component : components) {
        bool ok = false;
        const QString name = component ? component->getStringValue(kFilename, ok) : QString();
        if (!ok || name.isEmpty())
            continue;
        bool own = false;
        const bool newer = getOrvComponentVersion(folder, name, own);
        if (own) {
            ownName = name;
            return newer;
        }
    }
    return false;
}

// True means the agent's package is newer and stays. Otherwise the self-update is called off, and
// the package's file and its entry in the list are removed.
bool CStageCommandExecutor::removeOlderOrvComponents(bool& selfUpdate, QString& ownName, HIntentList& components,
                                                     const QString& stagingDirectory, bool& keepOwnPackage)
{
    // A name already known is checked directly. Only the search clears keepOwnPackage when it
    // finds nothing newer.
    if (ownName.isEmpty()) {
        if (findOrvComponentFile(components, stagingDirectory, ownName))
            return true;
        keepOwnPackage = false;
        ORV_LOG_INFO(QStringLiteral("Unable to find the higher version of orv component in the staging directory\n"));
    } else {
        bool own = false;
        if (getOrvComponentVersion(stagingDirectory, ownName, own))
            return true;
    }
    selfUpdate = false;
    bestEffort(m_koxInterface->setBool(kNsZqOrv, ZqOrvMembers::kIsSelfUpdate, false));
    // The name came from a page or a report: it names a file of the staging
    // directory only when it is one plain name.
    if (!ownName.isEmpty() && isAcceptedName(ownName, QStringLiteral("agent package")) &&
        !CGlobal::removeFile(stagingDirectory + QLatin1Char('/') + ownName))
        ORV_LOG_INFO(QStringLiteral("Unable to delete ORV component %1").arg(ownName));
    for (int i = 0; i < components.size(); ++i) {
        bool ok = false;
        const HSharedPtr& component = components.at(i);
        // The name is read first and ok tested last, as the read is what sets it. The component is
        // a reference into the list, so the loop must end right after the removal.
        if (component && component->getStringValue(kFilename, ok).compare(ownName, Qt::CaseInsensitive) == 0 && ok) {
            components.removeAt(i);
            break;
        }
    }
    return false;
}
