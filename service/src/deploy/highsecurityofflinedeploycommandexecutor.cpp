/*
 * Installs packages from local media as directed by an install set found on a USB floppy.
 * execute() drives it in one pass: find the floppy, read and filter the set, empty the staging
 * directory, copy the named packages there, then install them in the set's order with a wait after
 * each. Trouble before the installs ends the run at once, while a bad name, an absent package or a
 * failed installation only turns the final result to 1 and lets the other components go on. The
 * staging directory links the steps, so it must be checked and emptied before the copy, and the
 * copy must be done before the first install.
 */
#include "deploy/highsecurityofflinedeploycommandexecutor.h"

#include "deploy/installsetmembers.h"
#include "install/install.h"
#include "media/isomounter.h"
#include "orv/clock.h"
#include "orv/fixedpaths.h"
#include "orv/globalfiles.h"
#include "orv/globalsafepath.h"
#include "orv/log.h"
#include "orv/messagecodes.h"
#include "orv/processstate.h"
#include "orv/resultmessageconstants.h"
#include "waits/eventwaits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariant>

#include <algorithm>

namespace {

const QString kInstallSetName = QStringLiteral("installset.json");
using InstallSetMembers::kCommand;
using InstallSetMembers::kExecutionParameters;
using InstallSetMembers::kFilename;
using InstallSetMembers::kSequence;
using InstallSetMembers::kUpdatableBy;
using InstallSetMembers::kWaitTimeSeconds;
const QString kRuntimeAgent = QStringLiteral("RuntimeAgent");
const QString kApplyUpdate = QStringLiteral("ApplyUpdate");
const QString kPackagesFolder = QStringLiteral("packages");
const QString kZqSwPackagesFolder = QStringLiteral("zq/swpackages");

QString offlineStagingDir()
{
    return QString::fromLatin1(FixedPaths::kOfflineStagingDir);
}

// A member read as text: a text as it is, a number or a boolean in its
// text form (a JSON null reads as the text "null"); false for a record, a
// list or no member.
bool textOf(const CHIntent& record, const QString& name, QString& text)
{
    const QVariant value = record.value(name);
    switch (value.userType()) {
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Double:
    case QMetaType::Bool:
        // The text form lets a set write a value either way: the number 30 and the text "30" both
        // come out as "30".
        text = value.toString();
        return true;
    default:
        return false;
    }
}

// An element is taken only when its updater list holds exactly one name and that name is
// RuntimeAgent; a list that names RuntimeAgent and another updater is refused. Both texts are
// compared without regard to case.
bool isAccepted(const CHIntent& element)
{
    bool ok = false;
    const QStringList updatableBy = element.getStringListValue(kUpdatableBy, ok);
    QString command;
    return textOf(element, kCommand, command) && updatableBy.size() == 1 &&
           updatableBy.first().compare(kRuntimeAgent, Qt::CaseInsensitive) == 0 &&
           command.compare(kApplyUpdate, Qt::CaseInsensitive) == 0;
}

// The folder "packages" of the media when it is one; otherwise the second
// choice, untested (the copy fails when it is missing too).
QString packageFolder()
{
    const QString media = QString::fromLatin1(FixedPaths::kOfflineMediaDir);
    QString first = media + QLatin1Char('/') + kPackagesFolder;
    if (QFileInfo(first).isDir())
        return first;
    return media + QLatin1Char('/') + kZqSwPackagesFolder;
}

// The installers' outcomes after which the component is in place.
bool isInstalledOutcome(const QString& resultText)
{
    // The three "reset required" outcomes count as installed: the component is in place, and this
    // run starts no reset itself. The comparison is exact, so a text in another case counts as
    // failure.
    for (const QString* installed : {&kMsgIdSuccess, &kMsgIdAlreadyUpToDate, &kMsgIdSystemResetRequired,
                                     &kMsgIdDeviceResetRequired, &kMsgIdResetRequired})
        if (resultText == *installed)
            return true;
    return false;
}

bool existsOrIsLink(const QString& path)
{
    // exists() follows a link and is false for a dangling one, so the link itself is asked for as
    // well.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

}  // namespace

CHighSecurityOfflineDeployCommandExecutor::CHighSecurityOfflineDeployCommandExecutor(bool serviceMode, bool silent,
                                                                                     CKOXInterface* koxInterface,
                                                                                     bool zephranMode)
    : CCommandExecutor(serviceMode, silent, koxInterface), m_zephranMode(zephranMode)
{}

CHighSecurityOfflineDeployCommandExecutor::~CHighSecurityOfflineDeployCommandExecutor() = default;

bool CHighSecurityOfflineDeployCommandExecutor::isCommandAllowed()
{
    if (!m_zephranMode)
        printAndLog(QStringLiteral("This command is not supported; it is supported only in offline mode (ZEPHRAN=1)"),
                    true, true, 0, 0);
    return m_zephranMode;
}

// The name later serves both as a copy filter and as a literal path. A name such as "fw[1].rpm" is
// refused because the filter would match "fw1.rpm" and not the file itself.
bool CHighSecurityOfflineDeployCommandExecutor::isUsableFileName(const QString& name)
{
    static const QString kWildcards = QStringLiteral("*?[");
    return CGlobal::isPlainFileName(name) &&
           std::none_of(name.cbegin(), name.cend(), [](QChar c) { return kWildcards.contains(c); });
}

bool CHighSecurityOfflineDeployCommandExecutor::readInstallSetText(const QString& path, QString& text, QString* why)
{
    // Opened once and measured on its descriptor: a link (none is on a
    // floppy's file system), a device or a pipe is refused, and no more
    // than the bound is read.
    return CGlobal::readFileText(text, path, kMaxInstallSetBytes, why, false);
}

// The quiet way in: the reason for an unreadable file is dropped and entries stays as it was. The
// run itself uses readAcceptedEntries, which logs.
void CHighSecurityOfflineDeployCommandExecutor::readInstallSet(const QString& path, InstallSetEntries& entries)
{
    QString text;
    if (readInstallSetText(path, text, nullptr))
        parseInstallSet(text, entries);
}

// Elements are judged one at a time: one that is not accepted or lacks a readable member is passed
// over without a log record, and the others keep their order. Text that does not parse, or has no
// sequence, leaves entries untouched.
void CHighSecurityOfflineDeployCommandExecutor::parseInstallSet(const QString& text, InstallSetEntries& entries)
{
    const HSharedPtr set = CHIntent::fromJson(text);
    if (!set)
        return;
    bool ok = false;
    const HIntentList sequence = set->getHIntentListValue(kSequence, ok);
    if (!ok)
        return;
    for (const HSharedPtr& element : sequence) {
        if (!element || !isAccepted(*element))
            continue;
        CInstallSetEntry entry;
        // Both members must be present as text, number or boolean. An empty parameter text is
        // enough, but an absent one drops the entry.
        if (!textOf(*element, kFilename, entry.fileName) ||
            !textOf(*element, kExecutionParameters, entry.executionParameters))
            continue;
        QString wait;
        bool parsed = false;
        if (textOf(*element, kWaitTimeSeconds, wait))
            entry.waitTimeSeconds = wait.toInt(&parsed, 10);
        // An absent or unreadable wait does not cost the entry its place; it just means no wait.
        // The text "2.5", for instance, is no whole number and gives 0.
        if (!parsed)
            entry.waitTimeSeconds = 0;
        entries.append(entry);
    }
}

bool CHighSecurityOfflineDeployCommandExecutor::prepareStagingDirectory()
{
    // A copy never replaces a file, so what an earlier run left would fail
    // this one; the folder is checked first, as it lies below /var/tmp.
    const QString staging = offlineStagingDir();
    QString why;
    if (!CGlobal::checkStagingDirectory(staging, true, &why)) {
        ORV_LOG_ERROR(QStringLiteral("The staging directory %1 is refused: %2").arg(staging, why));
        return false;
    }
    if (!CGlobal::clearStagingDirectory(staging)) {
        ORV_LOG_ERROR(QStringLiteral("Unable to empty the staging directory %1").arg(staging));
        return false;
    }
    return true;
}

int CHighSecurityOfflineDeployCommandExecutor::execute()
{
    // Started before the floppy is looked for, so the search and the reading of the set count in
    // the measured time.
    orvState().g_stagingTimer.start();

    QString mountPoint;
    if (!CIsoMounter::getUsbMountPoints(mountPoint, {kInstallSetName})) {
        ORV_LOG_ERROR(QStringLiteral("Unable to detect floppy mount location"));
        return 1;
    }
    // The search can succeed without finding the set: false above means that the mounts could not
    // be examined, an empty mount point that none of them holds the file.
    if (mountPoint.isEmpty()) {
        ORV_LOG_ERROR(QStringLiteral("Could not find the %1 file in all available mount paths").arg(kInstallSetName));
        return 1;
    }
    ORV_LOG_DEST(LogLevel::Info, QStringLiteral("Floppy mounted at %1").arg(mountPoint), LogDestination::Service);
    InstallSetEntries entries;
    if (!readAcceptedEntries(QFileInfo(QDir(mountPoint).filePath(kInstallSetName)).absoluteFilePath(), entries))
        return 1;

    // The copy's name filters are wildcards without regard to case, the
    // component step looks for the exact name: only plain names go on.
    bool everyComponentInstalled = true;
    InstallSetEntries usable;
    QStringList names;
    for (const CInstallSetEntry& entry : entries) {
        if (!isUsableFileName(entry.fileName)) {
            ORV_LOG_ERROR(QStringLiteral("The install set names the file [%1], which is not a plain file name; the "
                                         "entry is skipped")
                              .arg(entry.fileName));
            // A skipped name does not stop the others, but the run can no longer end with 0.
            everyComponentInstalled = false;
            continue;
        }
        usable.append(entry);
        names.append(entry.fileName);
    }

    // Emptied only after the set has proved readable and within its limit, so a refused set leaves
    // the staging directory untouched.
    if (!prepareStagingDirectory())
        return 1;
    const QString staging = offlineStagingDir();
    // names is empty only when every accepted entry had an unusable name. The copy is then
    // skipped, the loop below has nothing to do, and the run ends with 1.
    if (!names.isEmpty() && !CGlobal::copyDirectoryWithExclusions(packageFolder(), staging, names, false, false, false,
                                                                  QStringList(), kCopyLimitMs)) {
        ORV_LOG_ERROR(QStringLiteral("Unable to copy folder"));
        return 1;
    }

    for (const CInstallSetEntry& entry : usable) {
        // The copy as a whole can succeed although one named package was not on the media, so each
        // is looked for by itself. An absent one is skipped together with its wait.
        if (!existsOrIsLink(staging + QLatin1Char('/') + entry.fileName)) {
            ORV_LOG_ERROR(QStringLiteral("Component %1 do not exist in the staging directory").arg(entry.fileName));
            everyComponentInstalled = false;
            continue;
        }
        // The split is at each blank with no regard to quotes, so a parameter cannot contain a
        // blank. "-a  -b" gives an empty middle part, which deployComponent drops.
        const QStringList parameters = entry.executionParameters.split(QLatin1Char(' '), Qt::KeepEmptyParts);
        if (!deployComponent(entry.fileName, parameters))
            everyComponentInstalled = false;
        // The wait follows a failed installation too, and also the last component.
        sleepSecondsWithEvents(entry.waitTimeSeconds, CClock::Purpose::ComponentWait);
    }
    return everyComponentInstalled ? 0 : 1;
}

// entries must be empty on entry: the parser appends, and both the emptiness test and the limit
// judge the whole list.
bool CHighSecurityOfflineDeployCommandExecutor::readAcceptedEntries(const QString& path, InstallSetEntries& entries)
{
    QString text;
    QString why;
    if (!readInstallSetText(path, text, &why)) {
        ORV_LOG_ERROR(QStringLiteral("Could not read the file %1: %2; nothing is installed").arg(path, why));
        return false;
    }
    parseInstallSet(text, entries);
    if (entries.isEmpty()) {
        ORV_LOG_ERROR(
            QStringLiteral("No component found in installset.json or error while parsing file; file content: %1")
                .arg(text));
        return false;
    }
    // The count is of accepted entries, before unusable names are dropped. 1000 pass and 1001
    // refuse the whole set, not just the surplus.
    if (entries.size() > kMaxEntries) {
        ORV_LOG_ERROR(QStringLiteral("The install set %1 names %2 components, more than the %3 it may name; nothing "
                                     "is installed")
                          .arg(path)
                          .arg(entries.size())
                          .arg(kMaxEntries));
        return false;
    }
    return true;
}

bool CHighSecurityOfflineDeployCommandExecutor::deployComponent(const QString& fileName, const QStringList& parameters)
{
    ORV_LOG_DEST(LogLevel::Info,
                 QStringLiteral("Deploying component (%1) with parameters (%2)")
                     .arg(fileName, parameters.join(QLatin1Char(' '))),
                 LogDestination::Service);
    // The installers take words: the empty ones that doubled blanks leave
    // are no parameters of theirs.
    QStringList words = parameters;
    words.removeAll(QString());
    CInstall install;
    QString logText;
    QString resultText;
    int processId = 0;
    const int result = install.deployComponent(offlineStagingDir(), fileName, words, false, logText, resultText,
                                               processId, kInstallLimitMs);
    // Written before the outcome is judged, so a failed installation leaves its component log too.
    CInstall::writeComponentLog(fileName, logText);
    // The result text decides, not the number: the number only rules out a run that brought no
    // outcome, and is otherwise just logged on failure.
    if (result != MessageCode::kNoInstallOutcome && isInstalledOutcome(resultText)) {
        ORV_LOG_DEST(LogLevel::Info, QStringLiteral("Component %1 installed: %2").arg(fileName, resultText),
                     LogDestination::Service);
        return true;
    }
    ORV_LOG_ERROR(QStringLiteral("The installation of component %1 failed with %2 (%3)")
                      .arg(fileName)
                      .arg(result)
                      .arg(resultText));
    return false;
}
