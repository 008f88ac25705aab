// The unpacking of a download down to its installable file: at most the
// download and two nested zips, each into a new folder beside it, every
// candidate zip proved a depot by the host package tool's listing.
#include "install/install.h"

#include "orv/clock.h"
#include "orv/globalsafepath.h"
#include "orv/globalstaging.h"
#include "orv/globalzip.h"
#include "orv/installconstants.h"
#include "orv/log.h"
#include "orv/processstate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// The download and two nested levels.
constexpr int kNestingLevels = 3;
// A depot listing of getBundleZip on its own.
constexpr qint64 kListingLimitMs = 300000;

// Every ".zip" in the name goes, not just the last, and case counts: "a.zip" and "a.zip.zip" both
// give "a", while "a.ZIP" stays whole. The result names the unpacking folder and the validation
// log.
QString stemOf(const QString& name)
{
    return QString(name).remove(QStringLiteral(".zip"));
}

}  // namespace

// Runs without an overall deadline, so each depot listing is bound by its own limit alone. Name
// and folder are checked here because unpackBundle uses the first pair as given. The caller learns
// only success or failure, not the reason text.
bool CInstall::getBundleZip(QString& name, QString& folder)
{
    QString why;
    if (!isPlainComponentName(name)) {
        logUnusableName(name, why);
        return false;
    }
    if (!isSafeLocation(folder, why))
        return false;
    return unpackBundle(name, folder, CGlobal::kNoDeadline, kListingLimitMs, why);
}

// Works on copies, so name and folder change only on success. With a.zip in /d, level 1 unpacks
// into /d/a; if the b.zip found there is no depot, level 2 unpacks it into /d/a/b, and level 3
// goes one folder further. A third Deeper ends the loop as an error.
bool CInstall::unpackBundle(QString& name, QString& folder, qint64 deadlineMs, qint64 listingLimitMs, QString& why)
{
    QString currentName = name;
    QString currentFolder = folder;
    for (int level = 1; level <= kNestingLevels; ++level) {
        switch (unpackLevel(currentName, currentFolder, level, deadlineMs, listingLimitMs, why)) {
        case Level::Found:
            name = currentName;
            folder = currentFolder;
            return true;
        case Level::Failed:
            return false;
        case Level::Deeper:
            break;
        }
    }
    // The message names the download itself, since the copies have moved on to the innermost zip.
    why =
        QStringLiteral("Component %1 at location %2 has %3 number zip nesting levels, expected zip nesting level is %4")
            .arg(name, folder)
            .arg(kNestingLevels)
            .arg(kNestingLevels);
    ORV_LOG_ERROR(why);
    return false;
}

CInstall::Level CInstall::unpackLevel(QString& name, QString& folder, int level, qint64 deadlineMs,
                                      qint64 listingLimitMs, QString& why)
{
    const QDir parent(folder);
    const QString stem = stemOf(name);
    const QString archive = parent.absoluteFilePath(name);
    const QString target = parent.absoluteFilePath(stem);
    // The deadline is tested before the folder is made, so a level that starts too late leaves
    // nothing on disk.
    if (CClock::current()->monotonicMs() >= deadlineMs) {
        why = QStringLiteral("The installation's time limit ran out before %1 was unpacked").arg(archive);
        ORV_LOG_ERROR(why);
        return Level::Failed;
    }
    // One level only, and never into a folder an earlier run left.
    if (!CGlobal::makeFolder(target, 0700)) {
        why = QStringLiteral("Failed to create a sub directory %1 inside %2 directory %2")
                  .arg(stem, parent.absolutePath());
        ORV_LOG_ERROR(why);
        return Level::Failed;
    }
    QString zipError;
    if (CGlobal::extractZip(archive, target, &zipError) != 0) {
        why = QStringLiteral("Failed to unzip the component %1 to directory %2").arg(archive, target);
        ORV_LOG_ERROR(why);
        if (!zipError.isEmpty())
            why += QStringLiteral(": ") + zipError;
        return Level::Failed;
    }
    QString found;
    if (CGlobal::selectComponentFile(target, found, level) != 0) {
        why = QStringLiteral("Unable find bundle zip file at location[%1]").arg(target);
        ORV_LOG_ERROR(why);
        return Level::Failed;
    }
    if (!found.endsWith(QLatin1String("zip"))) {
        // A .vmexe or .vmexe64 package, run as it is.
        makeOwnerExecuteOnly(target);
        name = found;
        folder = target;
        return Level::Found;
    }
    if (!isPlainComponentName(found)) {
        logUnusableName(found, why);
        return Level::Failed;
    }
    // The clock is read again after the extraction, so unpacking does not use up the listing's own
    // limit. With 100000 ms left overall and a limit of 300000, the listing gets 100000; a limit
    // of zero or less leaves just the overall deadline.
    const qint64 listingDeadline =
        listingLimitMs > 0 ? std::min(deadlineMs, CClock::current()->monotonicMs() + listingLimitMs) : deadlineMs;
    bool stopped = false;
    const bool depot = isDepot(target, found, listingDeadline, stopped);
    name = found;
    folder = target;
    if (depot)
        return Level::Found;
    // A listing cut short proves nothing about the zip, so it must not count as "no depot" and
    // lead a level deeper.
    if (stopped) {
        why = QStringLiteral("The installation's time limit ran out while %1 was checked").arg(found);
        return Level::Failed;
    }
    ORV_LOG_INFO(QStringLiteral("Zip file [%1] is not a bundle zip file").arg(QDir(target).absoluteFilePath(found)));
    return Level::Deeper;
}

// Read and write bits cleared; the folder itself and its parent stay.
void CInstall::makeOwnerExecuteOnly(const QString& folder)
{
    // Hidden and System bring in dot files and special entries too. The listing is not recursive:
    // a subfolder gets the new mode, its contents keep theirs.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        // A link's mode is its target's: it is left alone.
        if (!entry.isSymLink())
            QFile::setPermissions(entry.absoluteFilePath(), QFileDevice::ExeOwner);
    }
}

// A depot is a zip whose listing ran to its end with exit status 0. Any other outcome gives false,
// and stopped tells a timeout from a plain no.
bool CInstall::isDepot(const QString& folder, const QString& name, qint64 deadlineMs, bool& stopped)
{
    QStringList words = kEsxcliComponentList.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString program = words.takeFirst();
    // The path is added after the split, so blanks in it do not break it into several words.
    words << QDir(folder).absoluteFilePath(name);
    const QString log = orvState().g_logDir.absoluteFilePath(stemOf(name) + QStringLiteral("_validate.log"));
    ORV_LOG_INFO(QStringLiteral("Running command [%1] to validate the bundle file")
                     .arg(CGlobal::programLine(program, words, log, OutputFileMode::Replace)));
    ProgramRun run;
    const bool ran = runCommand(QString(), program, words, log, OutputFileMode::Replace, deadlineMs, run);
    stopped = run.timedOut;
    return ran && run.exitStatus == 0;
}
