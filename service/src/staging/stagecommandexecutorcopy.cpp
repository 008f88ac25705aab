// The component packages of the image into the staging directory: before
// the dry run what may apply, after it what the engine needs, and the disk
// checks in front of both. A name from outside is matched as itself only,
// and a link of the image is never copied.
#include "orv/clock.h"
#include "orv/controllerconstants.h"
#include "orv/globalfiles.h"
#include "orv/globalsafepath.h"
#include "orv/globalsystem.h"
#include "orv/log.h"
#include "orv/messagecodes.h"
#include "orv/processstate.h"
#include "orv/taskstateconstants.h"
#include "pages/settingsmembers.h"
#include "resources/koxinterface.h"
#include "staging/stagecommandexecutor.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The wait that lets the host settle after the components are staged.
constexpr qint64 kSettleMs = 10000;
// The member is read from the engine's component records and written into the records
// readInstallSet builds, so both kinds of list go through the same code.
const QString kFilename = QStringLiteral("filename");
const QString kName = QStringLiteral("name");
const QString kBundlePattern = QStringLiteral("bp*.xml");
const QString kNotCopied =
    QStringLiteral("Components could not be copied to staging directory/swpackages; Staging Failed");
// The maker's packages that a branded engine always takes when the database
// gave no list: their names are not known here.
const QStringList kBuiltInPackages;

// Regular files of the folder that match, links left out, by name in any
// case.
QStringList listFiles(const QString& folder, const QStringList& nameFilters)
{
    // The filters match in any case because QDir::CaseSensitive is not given. An empty filter list
    // would match every file, so callers test for that first. The sorting makes first() give the
    // same file on each run.
    return QDir(folder).entryList(nameFilters, QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                                  QDir::Name | QDir::IgnoreCase);
}

// A null record reads as an empty text, and ok is dropped, so callers judge by the text alone.
QString text(const HSharedPtr& record, const QString& member)
{
    bool ok = false;
    return record ? record->getStringValue(member, ok) : QString();
}

}  // namespace

// "Alpha.RPM" becomes "Alpha_conf" and "a.rpm-2.rpm" becomes "a-2_conf". A name without ".rpm"
// keeps its ending, so "beta.tsexe" becomes "beta.tsexe_conf".
QString CStageCommandExecutor::configurationFolderOf(const QString& package)
{
    QString stem = package;
    stem.remove(QStringLiteral(".rpm"), Qt::CaseInsensitive);
    return stem + QStringLiteral("_conf");
}

// A link could lead to a file outside the image, so it is refused before the copy starts. The
// caller sees the same false as for a failed copy and treats the file as not copied.
bool CStageCommandExecutor::copyFileFromImage(const QString& source, const QString& target, bool replace)
{
    if (QFileInfo(source).isSymLink()) {
        ORV_LOG_WARN(QStringLiteral("%1 is a link; it is not copied").arg(source));
        return false;
    }
    return CGlobal::copyFileWithRetry(source, target, replace);
}

// The files must fit twice over: packages of 300 MB need 600 MB free, and exactly 600 MB is
// enough. When the free space cannot be read the answer is true, and a shortage then shows as a
// failed copy. The byte count in required is set only together with false.
bool CStageCommandExecutor::checkDiskSpaceForComponents(const QString& source, const QStringList& fileNames,
                                                        const QString& stagingDirectory, quint64& required)
{
    quint64 freeBytes = 0;
    if (!CGlobal::getFreeDiskSpace(stagingDirectory, freeBytes))
        return true;
    quint64 size = 0;
    // A name that is missing in the folder or is a link adds nothing, since it will not be copied
    // from there either.
    for (const QString& name : fileNames) {
        const QFileInfo file(source + QLatin1Char('/') + name);
        if (file.isFile() && !file.isSymLink())
            size += quint64(file.size());
    }
    if (2 * size <= freeBytes)
        return true;
    required = 2 * size;
    ORV_LOG_INFO(QStringLiteral("Insufficient available disk space to copy the components; Staging Failed"));
    return false;
}

// The same test for a list of component records. Names that are not plain are left out of the sum
// here, and stageComponents refuses them when it reaches them. The required size is dropped, as
// the caller only needs yes or no.
bool CStageCommandExecutor::checkDiskSpaceForList(const QString& source, const HIntentList& components,
                                                  const QString& stagingDirectory)
{
    QStringList names;
    for (const HSharedPtr& component : components) {
        const QString name = text(component, kFilename);
        if (CGlobal::isPlainFileName(name))
            names.append(name);
    }
    quint64 required = 0;
    return checkDiskSpaceForComponents(source, names, stagingDirectory, required);
}

// True also when there was nothing to copy, so it does not tell that a package has a signature
// file. Callers treat only false as a failure.
bool CStageCommandExecutor::copySignatureFiles(const QString& source, const QString& stagingDirectory,
                                               const QStringList& packages)
{
    // A self-extracting package carries no signature file of its own.
    QStringList patterns;
    // "alpha-1.rpm" gives the pattern "alpha-1*.compsig", which finds both "alpha-1.compsig" and
    // "alpha-1.rpm.compsig".
    for (const QString& package : packages)
        if (package.contains(QLatin1String(".rpm")))
            patterns.append(QString(package).replace(QStringLiteral(".rpm"), QStringLiteral("*.compsig")));
    // The empty list has to be tested first: listFiles without a filter would return every file of
    // the image.
    if (patterns.isEmpty() || listFiles(source, patterns).isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("No components have compsig files"));
        return true;
    }
    return CGlobal::copyDirectoryWithExclusions(source, stagingDirectory, patterns, false, false, false, QStringList(),
                                                0);
}

bool CStageCommandExecutor::copyConfigurationFolder(const QString& source, const QString& stagingDirectory,
                                                    const QString& folder)
{
    // A copy from an earlier pass goes first: the folder is the image's.
    const QString target = stagingDirectory + QLatin1Char('/') + folder;
    // Without the removal, files that the image's folder does not have would survive from the
    // earlier copy. A link of that name is not walked into. The result of the removal is not used;
    // the copy decides.
    if (QFileInfo(target).isDir() && !QFileInfo(target).isSymLink())
        CGlobal::removeDirectoryRecursively(target);
    return CGlobal::copyDirectoryWithExclusions(source + QLatin1Char('/') + folder,
                                                stagingDirectory + QLatin1Char('/') + folder, QStringList(), true,
                                                false, false, QStringList(), 0);
}

// Adds to both lists in step, so each name has one record in the same order. A refused name ends
// the walk with the lists partly filled, and the caller returns at once without using them.
int CStageCommandExecutor::readInstallSet(QStringList& names, HIntentList& components)
{
    QString state = kRequestStateStageFailed;
    for (const HSharedPtr& entry : m_koxInterface->getHIntentList(kNsSettings, SettingsMembers::kInstallSet)) {
        bool ok = false;
        const QString name = entry ? entry->getStringValue(SettingsMembers::kInstallComponent, ok) : QString();
        // An entry without a component name is skipped and does not fail the stage. Of "A.rpm" and
        // "a.rpm" only the first is taken, since files are matched in any case further on.
        if (!ok || names.contains(name, Qt::CaseInsensitive))
            continue;
        // The engine installs what the set names: one that cannot be taken
        // fails the stage.
        if (!isAcceptedName(name, QStringLiteral("install set"))) {
            printAndLog(QStringLiteral("The install set names a component that is not one plain file name"), true, true,
                        2, 0);
            return setStageStatus(state, kNotCopied, MessageCode::kFileCopyError, false,
                                  MessageCode::kNoAdditionalMessage, {});
        }
        names.append(name);
        // Built like the records of the engine's list, so finishDryRun can check and count them in
        // the same way although no dry run made them.
        HSharedPtr record(new CHIntent);
        record->setString(kName, QString());
        record->setString(kFilename, name);
        components.append(record);
    }
    return 0;
}

// One failure does not stop the others: each folder is tried and logged, and the result is false
// if anything was left out.
bool CStageCommandExecutor::copyPackageCompanions(const QString& source, const QString& stagingDirectory,
                                                  const QStringList& packages, bool signatures)
{
    bool copied = true;
    if (signatures) {
        copied = copySignatureFiles(source, stagingDirectory, packages);
        if (copied)
            ORV_LOG_INFO(QStringLiteral("copied the compsig files"));
        else
            ORV_LOG_ERROR(QStringLiteral("compsig files copying failed"));
    }
    // Takes each configuration folder of the image, whether or not its package is among those
    // given. stageComponents, by contrast, takes only the folder that belongs to the component at
    // hand.
    for (const QString& folder :
         QDir(source).entryList({QStringLiteral("*_conf")}, QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                                QDir::Name | QDir::IgnoreCase)) {
        if (copyConfigurationFolder(source, stagingDirectory, folder)) {
            ORV_LOG_INFO(QStringLiteral("Copied config directory %1").arg(folder));
        } else {
            ORV_LOG_WARN(QStringLiteral("Unable to copy config directory %1").arg(folder));
            copied = false;
        }
    }
    return copied;
}

// Settles what to copy before it touches the staging directory: first the filters, then the
// packages they find, then whether the install set is complete. Each failure on the way is
// published here, so the caller only passes the code on. noComponents tells the success that was
// published as "Activated" from the success of a real copy.
int CStageCommandExecutor::copyComponents(const QString& source, const QString& stagingDirectory,
                                          HIntentList& components, const QStringList& applicable, bool directDeploy,
                                          bool debranded, bool& noComponents)
{
    QString state = kRequestStateStageFailed;
    QStringList filters;
    QStringList requested;
    if (!directDeploy) {
        // Without a list the pattern "*.rpm" stands in for the names. With a list of two packages,
        // just those two names are the filters.
        filters = applicable.isEmpty() ? QStringList{QStringLiteral("*.rpm")} : applicable;
        if (applicable.isEmpty() && !debranded)
            filters += kBuiltInPackages;
    } else {
        const int refused = readInstallSet(filters, components);
        if (refused != 0)
            return refused;
        // Kept apart because filters gets the bundle pattern added below. It stays empty without
        // DirectDeploy: a package that the database names but the folder does not hold is passed
        // over, while one of the install set must be there.
        requested = filters;
    }
    ORV_LOG_INFO(QStringLiteral("dir = :%1").arg(QDir(source).absolutePath()));
    // No filter at all would list every file: an empty install set lists none.
    const QStringList listed = filters.isEmpty() ? QStringList() : listFiles(source, filters);
    // Added only after the packages were listed. Otherwise a folder with nothing but the bundle
    // file would seem to have components and would not end as "Activated".
    filters.append(kBundlePattern);
    // The set is checked as a whole before the first copy, so an incomplete one leaves no packages
    // behind.
    for (const QString& name : requested) {
        if (!listed.contains(name, Qt::CaseInsensitive)) {
            printAndLog(QStringLiteral("The install set component %1 is not in the baseline").arg(name), true, true, 2,
                        0);
            return setStageStatus(state, kNotCopied, MessageCode::kFileCopyError, false,
                                  MessageCode::kNoAdditionalMessage, {});
        }
    }
    // Also the way out for an empty install set. The flag is set even when the publication failed;
    // the caller looks at the returned code before it looks at the flag.
    if (listed.isEmpty()) {
        ORV_LOG_INFO(QStringLiteral("There are no components in the provided KPF. Thus moving the state to activated"));
        QString activated = kRequestStateActivated;
        const int result = setStageStatus(
            activated, QStringLiteral("Moving the firmware Install state to activated as the server is up-to-date"),
            MessageCode::kSuccess, true, MessageCode::kNoAdditionalMessage, {});
        noComponents = true;
        return result;
    }
    // Has to come before the disk check, which asks for the free space at this very folder. A
    // folder that cannot be made is only logged here, and the copy below then reports the failure.
    if (!QFileInfo(stagingDirectory).isDir()) {
        ORV_LOG_INFO(QStringLiteral("swpackages directory not present in staging directory...creating it"));
        QString why;
        if (CGlobal::makeSafeFolder(stagingDirectory, 0700, &why))
            ORV_LOG_INFO(QStringLiteral("swpackages directory successfully created"));
        else
            ORV_LOG_ERROR(QStringLiteral("The folder %1 cannot be made: %2").arg(stagingDirectory, why));
    }
    int result = MessageCode::kSuccess;
    quint64 required = 0;
    // Only the packages are weighed; the bundle file and the configuration folders are not in the
    // sum. The required bytes go into the additional message, together with the folder.
    if (!checkDiskSpaceForComponents(source, listed, stagingDirectory, required)) {
        result = setStageStatus(state,
                                QStringLiteral("Insufficient available disk space to copy the components; "
                                               "Staging Failed"),
                                MessageCode::kInsufficientDiskSpace, false, MessageCode::kInsufficientDiskSpaceDetail,
                                {stagingDirectory, QString::number(required)});
    } else if (!CGlobal::copyDirectoryWithExclusions(source, stagingDirectory, filters, false, false, false,
                                                     QStringList(), int(kBudgetMs))) {
        ORV_LOG_ERROR(QStringLiteral("Copying failed"));
        // The budget decides between the two texts: a copy that fails within the 120 minutes is
        // published as 44 with the first, a later one as 54 with the second.
        result = publishCopyFailure(kNotCopied,
                                    QStringLiteral("Components could not be copied in the alloted time for staging"));
    } else if (!copyPackageCompanions(source, stagingDirectory, listed, directDeploy && debranded)) {
        // What a package brings along is part of it: a copy that failed
        // leaves it incomplete.
        result = setStageStatus(state, kNotCopied, MessageCode::kFileCopyError, false,
                                MessageCode::kNoAdditionalMessage, {});
    }
    ORV_LOG_INFO(QStringLiteral("Elapsed time = %1").arg(elapsedMs()));
    return result;
}

// Copies the engine's components one by one and publishes no outcome: finishDryRun does that from
// the returned code. The list, the name and the two flags may come back changed when the agent's
// own package is dropped.
int CStageCommandExecutor::stageComponents(HIntentList& components, const QString& stagingDirectory,
                                           const QString& source, QString& ownName, bool& selfUpdate,
                                           bool& keepOwnPackage)
{
    if (!checkDiskSpaceForList(source, components, stagingDirectory))
        return 1;
    int result = 0;
    QStringList staged;
    // The loop walks a copy because removeOlderOrvComponents may take an entry out of the list
    // while the loop is running.
    const HIntentList walked = components;
    for (const HSharedPtr& component : walked) {
        const QString file = text(component, kFilename);
        const QString name = text(component, kName);
        ORV_LOG_INFO(QStringLiteral("\tCopying %1 from %2 to %3 ").arg(file, source, stagingDirectory));
        // A package that is refused or does not copy ends the loop, since the engine needs each
        // one. Missing signature files or a failed folder further down only set the result, and
        // the remaining components are still tried.
        if (!isAcceptedName(file, QStringLiteral("component")) ||
            !copyFileFromImage(source + QLatin1Char('/') + file, stagingDirectory + QLatin1Char('/') + file, false)) {
            if (name.isEmpty()) {
                printAndLog(QStringLiteral("Staging failed %1\n").arg(file), false, false, 2, 0);
                ORV_LOG_ERROR(QStringLiteral("Staging failed %1\n").arg(file));
            } else {
                printAndLog(QStringLiteral("Staging failed %1 : %2").arg(file, name), true, true, 2, 0);
            }
            // Cleared so that a broken run does not report the earlier components as staged. Their
            // files stay in the directory at this point.
            staged.clear();
            result = MessageCode::kFileCopyError;
            break;
        }
        // Spaces around the names and their case do not count, so " Agent.rpm" is the same package
        // as "agent.rpm". An empty ownName matches nothing, because an accepted file name is not
        // empty.
        const bool own = file.trimmed().compare(ownName.trimmed(), Qt::CaseInsensitive) == 0;
        bool keep = false;
        // Comes after the copy because it works on the staging directory, from which it removes a
        // package that is not newer. It may also turn selfUpdate to false for the rest of the
        // loop.
        if (own && selfUpdate)
            keep = removeOlderOrvComponents(selfUpdate, ownName, components, stagingDirectory, keepOwnPackage);
        // The agent's package is listed as staged and gets its companions only when a self-update
        // is on and the package stays.
        if (own && !keep)
            continue;
        printAndLog(name.isEmpty() ? QStringLiteral("Staging %1").arg(file)
                                   : QStringLiteral("Staging %1 : %2").arg(file, name),
                    true, true, 0, 0);
        staged.append(file);
        if (copySignatureFiles(source, stagingDirectory, {file})) {
            ORV_LOG_INFO(QStringLiteral("Compsig file is copied successfully"));
        } else {
            ORV_LOG_WARN(QStringLiteral("Copy of compsig file failed"));
            result = MessageCode::kFileCopyError;
        }
        const QString folder = configurationFolderOf(file);
        // A package without a configuration folder is normal and leaves the result as it is.
        if (QFileInfo(source + QLatin1Char('/') + folder).isDir()) {
            if (copyConfigurationFolder(source, stagingDirectory, folder)) {
                ORV_LOG_INFO(QStringLiteral("Copied config directory %1\n").arg(folder));
            } else {
                ORV_LOG_WARN(QStringLiteral("Unable to copy config directory %1\n").arg(folder));
                result = MessageCode::kFileCopyError;
            }
        }
    }
    // Sent once for the whole loop, with the names joined as in "a.rpm,b.rpm". Nothing is sent
    // when the loop broke off or no component was kept.
    if (!staged.isEmpty())
        updateGranularStatus(MessageCode::kStageComponent, staged.join(QLatin1Char(',')), false);
    // The ten seconds are spent after a failed loop as well, and they count against the stage's
    // budget.
    CClock::current()->sleepMs(kSettleMs, CClock::Purpose::General);

    const QStringList bundles = listFiles(source, {kBundlePattern});
    // An image without a bundle file fails the step even when each component was copied.
    if (bundles.isEmpty()) {
        ORV_LOG_ERROR(
            QStringLiteral("Could not copy the %1 file from swpackages to staging directory").arg(kBundlePattern));
        return MessageCode::kFileCopyError;
    }
    // Of several bundle files the first by name is taken, the same choice removeFirstCopyLeftovers
    // makes. The reference stays valid because the list outlives it.
    const QString& bundle = bundles.first();
    // This copy asks for replacement, unlike that of the components, because a bundle file of the
    // same name may already be in the staging directory.
    if (copyFileFromImage(source + QLatin1Char('/') + bundle, stagingDirectory + QLatin1Char('/') + bundle, true)) {
        ORV_LOG_INFO(QStringLiteral("Successfully copied %1 file from swpackages to staging directory").arg(bundle));
    } else {
        ORV_LOG_ERROR(QStringLiteral("Could not copy the %1 file from swpackages to staging directory").arg(bundle));
        result = MessageCode::kFileCopyError;
    }
    return result;
}

// Works by difference: the entries that belong to listed components are gathered by name, then
// each package, signature file or folder outside that set is deleted. A deletion that fails is
// noted in the result, and the loop goes on to the next entry.
int CStageCommandExecutor::removeStagedComponents(const QString& stagingDirectory, const HIntentList& components)
{
    QStringList keepPatterns;
    for (const HSharedPtr& component : components) {
        const QString file = text(component, kFilename);
        if (!CGlobal::isPlainFileName(file))
            continue;
        // Cuts the ending, six characters for ".tsexe" and four for ".rpm". "alpha-1.2.rpm"
        // becomes "alpha-1.2*", which keeps the package, "alpha-1.2.compsig" and "alpha-1.2_conf";
        // "beta.tsexe" becomes "beta*", which also covers "beta.tsexe_conf".
        const int cut = file.endsWith(QLatin1String(".tsexe"), Qt::CaseInsensitive) ? 6 : 4;
        keepPatterns.append(file.left(file.size() - cut) + QLatin1Char('*'));
    }
    const QDir staging(stagingDirectory);
    // QDir::System brings in links whose target is gone, which the listing would otherwise leave
    // out and the clean-up would miss.
    const QDir::Filters entries = QDir::Files | QDir::Dirs | QDir::System | QDir::NoDotAndDotDot;
    // Without a pattern entryList would return everything and nothing would be deleted. An empty
    // list of components must mean the opposite: nothing is kept.
    const QStringList kept = keepPatterns.isEmpty()
                                 ? QStringList()
                                 : staging.entryList(keepPatterns, entries, QDir::Name | QDir::IgnoreCase);
    // Only these four kinds can be deleted, so the bundle file and the "db" folder stay whatever
    // the list says.
    const QStringList candidates = staging.entryList(
        {QStringLiteral("*.rpm"), QStringLiteral("*.tsexe"), QStringLiteral("*.compsig"), QStringLiteral("*_conf")},
        entries, QDir::Name | QDir::IgnoreCase);
    int result = 0;
    for (const QString& candidate : candidates) {
        if (kept.contains(candidate, Qt::CaseInsensitive))
            continue;
        const QFileInfo entry(staging.absoluteFilePath(candidate));
        // A link goes as a link, never walked into.
        if (entry.isDir() && !entry.isSymLink()) {
            if (!CGlobal::removeDirectoryRecursively(entry.absoluteFilePath())) {
                ORV_LOG_INFO(QStringLiteral("Unable to delete folder %1").arg(entry.absoluteFilePath()));
                result = 1;
            }
        } else if (!CGlobal::removeFile(entry.absoluteFilePath())) {
            ORV_LOG_INFO(QStringLiteral("Unable to delete component %1").arg(entry.absoluteFilePath()));
            result = 1;
        }
    }
    return result;
}
