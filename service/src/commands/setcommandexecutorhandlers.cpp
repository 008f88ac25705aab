// The key handlers of the set executor: each changes one member or group
// in a copy of a page and reports in the run's text; none writes to the
// controller.
#include "commands/command.h"
#include "commands/setcommandexecutor.h"
#include "orv/controllerconstants.h"
#include "orv/globalfiles.h"
#include "orv/globalsafepath.h"
#include "orv/globalstaging.h"
#include "orv/log.h"
#include "orv/sametext.h"
#include "orv/settingvalueconstants.h"
#include "orv/taskstateconstants.h"
#include "pages/settingsmembers.h"
#include "pages/zqorvmembers.h"
#include "resources/koxinterface.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString trueFalse(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A path as the folder it names: cleaned, and resolved when it exists, so
// "/a/b/" is "/a/b" while "/a/B" stays another folder.
QString folderOf(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

// Hidden entries do not count, since the filter leaves out QDir::Hidden. A folder that does not
// exist lists nothing and so passes as empty, which lets setStagingDirectory go on with a path
// still to be created.
bool holdsVisibleEntries(const QString& folder)
{
    return !QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
}

}  // namespace

// Strict about its words: a value that matches neither true nor false fails before setBool is
// reached, so the page keeps its member. A refusal by setBool gives the same failure text, so the
// report does not tell the two apart.
bool CSetCommandExecutor::setFlag(const QString& value, CHIntent& page, const QString& member, const char* reportName,
                                  QString& text)
{
    const QString name = QString::fromLatin1(reportName);
    const bool isTrue = sameText(value, QStringLiteral("true"));
    if ((!isTrue && !sameText(value, QStringLiteral("false"))) || !page.setBool(member, isTrue)) {
        text += QStringLiteral("Failed to set %1\n").arg(name);
        return false;
    }
    text += QStringLiteral("Set %1: %2\n").arg(name, isTrue ? QStringLiteral("True") : QStringLiteral("False"));
    return true;
}

// Both bounds are accepted: 2 and 1440 pass, 1 and 1441 are refused with the range in the text.
// When the page itself refuses the number, the result is false and no text is added.
bool CSetCommandExecutor::setPollingInterval(int value, CZQToolsNS& page, QString& text)
{
    if (value < 2 || value > 1440) {
        text += QStringLiteral("Failed to set PollingIntervalInMinutes: Value given is out of range (%1-%2)\n")
                    .arg(2)
                    .arg(1440);
        return false;
    }
    if (!page.setInt(ZqOrvMembers::kPollingIntervalInMinutes, value))
        return false;
    text += QStringLiteral("Set PollingIntervalInMinutes : %1\n").arg(value);
    return true;
}

// Zero is a valid count here, so 0 to 10 pass while -1 and 11 are refused. As in
// setPollingInterval, a refusal by the page adds no text.
bool CSetCommandExecutor::setStageRetryCount(int value, CZQToolsSettingsNS& page, QString& text)
{
    if (value < 0 || value > 10) {
        text += QStringLiteral("Failed to set StageRetryCount: Value given is out of range (%1-%2)\n").arg(0).arg(10);
        return false;
    }
    if (!page.setInt(SettingsMembers::kStageRetryCount, value))
        return false;
    text += QStringLiteral("Set StageRetryCount: %1\n").arg(value);
    return true;
}

// The controller test comes first, so on other systems the page copy is left untouched. Past it, a
// value that does not match TRUE stores false; setFlag would refuse such a value instead.
bool CSetCommandExecutor::setEnableVmoQueuedUpdates(const QString& value, CZQToolsSettingsNS& page, QString& text)
{
    if (!m_isRedfish) {
        text += QStringLiteral("Set enable Vmo queued flag is valid only on systems Vor10 and above\n");
        return false;
    }
    const bool enable = sameText(value, QStringLiteral("TRUE"));
    if (!page.setBool(SettingsMembers::kEnableVmoQueuedUpdates, enable)) {
        text += QStringLiteral("Failed to set Enable Vmo queued update to : %1\n").arg(trueFalse(enable));
        return false;
    }
    text += QStringLiteral("Successfully set Enable Vmo queued update to : %1\n").arg(trueFalse(enable));
    return true;
}

// No value is refused here: whatever does not match TRUE stores false. The result is false only
// when the page does not take the flag.
bool CSetCommandExecutor::setRebootAllowed(const QString& value, CZQToolsSettingsNS& page, QString& text)
{
    const bool allowed = sameText(value, QStringLiteral("TRUE"));
    if (!page.setBool(SettingsMembers::kRebootAllowed, allowed)) {
        text += QStringLiteral("Failed to set reboot allowed flag to : %1\n").arg(trueFalse(allowed));
        return false;
    }
    text += QStringLiteral("Successfully set reboot allowed flag to : %1\n").arg(trueFalse(allowed));
    return true;
}

// Internal keys add nothing to the run's text; the caller learns the outcome from the result
// alone. The cases up to kKeyVerify change the main page and the later ones the settings page, so
// a new case has to pick the page that holds its member. A key without a case changes nothing and
// yields false.
bool CSetCommandExecutor::setInternal(int keyIndex, const QString& value, CZQToolsNS& main,
                                      CZQToolsSettingsNS& settings)
{
    switch (keyIndex) {
    case CCommand::kKeyOperationRequestor:
        return main.setString(ZqOrvMembers::kOperationRequestor, value);
    case CCommand::kKeyIsSelfUpdate:
        // Any other word is refused, so a misspelt value leaves the stored flag as it is and does
        // not clear it.
        if (!sameText(value, QStringLiteral("true")) && !sameText(value, QStringLiteral("false")))
            return false;
        return main.setBool(ZqOrvMembers::kIsSelfUpdate, sameText(value, QStringLiteral("true")));
    case CCommand::kKeySelfUpdateStatus:
        return main.setString(ZqOrvMembers::kSelfUpdateStatus, value);
    case CCommand::kKeyOrvCompName:
        return main.setString(ZqOrvMembers::kOrvCompName, value);
    case CCommand::kKeyZqDqmPid:
        return main.setInt(ZqOrvMembers::kZqDqmPid, value.toInt());
    case CCommand::kKeyVerify: {
        const bool set = main.setString(ZqOrvMembers::kVerify, value);
        ORV_LOG_INFO(QStringLiteral("Setting autoVerify=%1").arg(value));
        return set;
    }
    case CCommand::kKeyRequestStatus:
        return settings.setString(SettingsMembers::kRequestStatus, value);
    case CCommand::kKeyBaselineVersion:
        return settings.setString(SettingsMembers::kUriBaselineVersion, value);
    case CCommand::kKeyInstallStageOccurredMode: {
        const bool set = settings.setString(SettingsMembers::kInstallOrStageOccurredViaMode, value);
        ORV_LOG_INFO(QStringLiteral("Setting occuredmode=%1").arg(value));
        return set;
    }
    case CCommand::kKeyDirectDeploy: {
        // Unlike kKeyIsSelfUpdate, a value that does not match true is taken as false and stored.
        const bool direct = sameText(value, QStringLiteral("true"));
        const bool set = settings.setBool(SettingsMembers::kDirectDeploy, direct);
        ORV_LOG_INFO(QStringLiteral("Setting DIRECT_DEPLOY=%1").arg(direct ? 1 : 0));
        return set;
    }
    default:
        return false;
    }
}

// Compares the folders, refuses what cannot be used, copies staged components if there are any,
// and names the new folder in the page last. That order matters: whichever step fails, the page
// still names the old folder. The moved flag is set only after the page took the new one. Naming
// the same folder again also returns true but leaves the flag alone, so true by itself does not
// mean that a move took place.
bool CSetCommandExecutor::setStagingDirectory(const QString& oldDirectory, const QString& newDirectory,
                                              CZQToolsNS& page, QString& text, bool& moved)
{
    const QString failed = QStringLiteral("Failed to set StagingDirectory: ");
    const QString current = folderOf(oldDirectory);
    const QString target = folderOf(newDirectory);
    // Both sides went through folderOf, so "/data/stage/" given for an existing "/data/stage" is
    // the same folder and succeeds with nothing copied or changed. This report goes out through
    // printAndLog and not through the run's text.
    if (!oldDirectory.isEmpty() && target == current) {
        printAndLog(QStringLiteral("Set StagingDirectory: %1\n").arg(newDirectory), true, true, 0, 0);
        return true;
    }
    const QString status = m_koxInterface->getString(kNsSettings, SettingsMembers::kRequestStatus);
    // The path is tested as it was given, not as folderOf returned it, and one leading backslash
    // is enough to refuse it.
    if (newDirectory.startsWith(QLatin1Char('\\'))) {
        text += failed + QStringLiteral("Target directory cannot be a UNC path\n");
        return false;
    }
    // The old folder goes once the page names the new one.
    if (!oldDirectory.isEmpty() && target.startsWith(current + QLatin1Char('/'))) {
        // The slash added to the prefix keeps siblings apart: with "/a/b" as the current folder,
        // "/a/b/c" is refused and "/a/bc" is not. Without an old folder the prefix would be "/"
        // alone and match every absolute path, hence the test for an empty oldDirectory.
        text += failed + QStringLiteral("Target directory cannot be inside the current staging directory\n");
        return false;
    }
    // A run with m_importMode or m_selfUpdateRestore set may continue into a folder that already
    // has content; otherwise the target must show no entries.
    if (!m_importMode && !m_selfUpdateRestore && holdsVisibleEntries(target)) {
        text += failed + QStringLiteral("Target directory is not empty\n");
        return false;
    }
    QString why;
    // This has to pass before the copy below, so that a refused target receives no components. The
    // reason it gives becomes part of the report.
    if (!CGlobal::checkStagingDirectory(target, true, &why)) {
        text += failed + QStringLiteral("Target directory is refused: %1\n").arg(why);
        return false;
    }
    // Only in these three states are components carried over; in any other state the page simply
    // names the new folder. The current folder must pass its own check before the copy starts,
    // because the && chain stops at the first failure.
    if (sameText(status, kRequestStateStaged) || sameText(status, kRequestStateScheduled) ||
        sameText(status, kRequestStateInstalledPendingReboot)) {
        // The staged components follow; the new folder's marker stays its own.
        const bool copied =
            CGlobal::checkStagingDirectory(current, false, &why) &&
            CGlobal::copyDirectoryWithExclusions(current, target, QStringList(), true, false, false,
                                                 QStringList{QString::fromLatin1(CGlobal::kStagingMarker)}, 0);
        if (!copied) {
            text += failed + QStringLiteral("Copy operation Failed\n");
            return false;
        }
        text += QStringLiteral("Staged components moved to %1\n").arg(target);
    }
    // The page stores the folder in the form folderOf gave it, not the text typed: "/a/b/" is kept
    // as "/a/b".
    if (!page.setString(ZqOrvMembers::kStagingDirectory, target)) {
        text += QStringLiteral("Failed to set StagingDirectory\n");
        return false;
    }
    text += QStringLiteral("Set StagingDirectory: %1\n").arg(target);
    moved = true;
    return true;
}

// Stores the URI, then adjusts two members of the same page that depend on it: the baseline
// version and the queued updates flag. baselineChanged is reset on each call and becomes true only
// in the branch that clears the version.
bool CSetCommandExecutor::setUriBaseline(const QString& value, CZQToolsSettingsNS& page, QString& text,
                                         bool& baselineChanged, bool followUp)
{
    bool written = page.setString(SettingsMembers::kUriBaseline, value);
    baselineChanged = false;
    if (!written) {
        text += QStringLiteral("Failed to set Baseline URI\n");
        return false;
    }
    // The mask is applied to a copy: the report shows no credentials, while the page keeps the URI
    // as given.
    QString masked = value;
    CGlobal::maskUriCredentials(masked);
    text += QStringLiteral("Set Baseline URI: %1\n").arg(masked);
    const QString status = m_koxInterface->getString(kNsSettings, SettingsMembers::kRequestStatus);
    const QString mode = m_koxInterface->getString(kNsZqOrv, ZqOrvMembers::kMode);
    // A follow-up call, a pending request or an import keeps the stored version and gets no advice
    // text. Only a change outside those cases clears the version.
    if (!followUp && !sameText(status, kRequestStatePending) && !m_importMode) {
        baselineChanged = true;
        written = page.setString(SettingsMembers::kUriBaselineVersion, QString());
        ORV_LOG_INFO(written ? QStringLiteral("Cleared Baseline version")
                             : QStringLiteral("Failed to clear Baseline version"));
        // Any mode that begins with "Auto", in whatever letter case, gets the first text; all
        // others are told which command to issue.
        text += mode.startsWith(QLatin1String("Auto"), Qt::CaseInsensitive)
                    ? QStringLiteral("The Mode is already set to Auto. Service will pick up the new baseline setting "
                                     "automatically\n")
                    : QStringLiteral("Issue stage/deploy/deployreboot command for the new baseline setting to take "
                                     "effect\n");
    }
    // Setting a URI other than kUriBaselineNone switches queued updates off, and only if they are
    // on now. With kUriBaselineNone the flag stays as it is.
    if (!sameText(value, kUriBaselineNone) &&
        m_koxInterface->getBool(kNsSettings, SettingsMembers::kEnableVmoQueuedUpdates)) {
        written = page.setBool(SettingsMembers::kEnableVmoQueuedUpdates, false);
        ORV_LOG_INFO(written ? QStringLiteral("Succesfully disabled enablevmoqueuedupdates flag")
                             : QStringLiteral("Failed to disable enablevmoqueuedupdates flag"));
    }
    return written;
}

// Works on a clone of the held group and hands it back only when each step succeeded, so a failure
// leaves the page's group unchanged. An empty action or message and a negative delay mean "not
// given" and keep the held value. Zero is a real delay: with an empty action, an empty message and
// delay 0, only the delay changes.
bool CSetCommandExecutor::setRebootOptions(const QString& action, const QString& message, int delay,
                                           CZQToolsSettingsNS& page, QString& text)
{
    bool ok = false;
    const HSharedPtr held = page.getHIntent(SettingsMembers::kRebootOptions, ok);
    // The group must already be in the page; a missing one is a failure and is not created here.
    bool success = ok && held;
    QString report;
    if (success) {
        const HSharedPtr options(held->clone());
        if (!action.isEmpty()) {
            success = options->setString(SettingsMembers::kAction, action);
            report += QStringLiteral("Set RebootAction: %1\n").arg(action);
        }
        if (success && !message.isEmpty()) {
            success = options->setString(SettingsMembers::kRebootMessage, message);
            report += QStringLiteral("Set RebootMessage: %1\n").arg(message);
        }
        if (success && delay >= 0) {
            success = options->setInt(SettingsMembers::kDelaySeconds, delay);
            report += QStringLiteral("Set RebootDelay: %1\n").arg(delay);
        }
        success = success && page.setHIntent(SettingsMembers::kRebootOptions, options, false);
    }
    // The lines gathered in report are dropped on failure, so the text never names an option that
    // was not stored.
    if (!success) {
        text += QStringLiteral("Failed to set RebootOptions\n");
        return false;
    }
    // Said once, after the last reboot option of the run.
    const QString notice =
        QStringLiteral("RebootOptions settings will take effect during the next activation operation\n");
    // If one call sets the action and a later one the delay, the first leaves its line plus the
    // notice. The second takes that notice out and appends its own line with a new one, so a
    // single notice ends the text.
    text.remove(notice);
    text += report + notice;
    return true;
}

bool CSetCommandExecutor::setForceOptions(const QString& value, CZQToolsSettingsNS& page, QString& text)
{
    return setChoices(value, page, true, text);
}

bool CSetCommandExecutor::setOptionalComponents(const QString& value, CZQToolsSettingsNS& page, QString& text)
{
    return setChoices(value, page, false, text);
}

// FORCE and OPTIONALCOMPONENTS: each word sets its members, "None" clears
// them all, members not named keep their values.
bool CSetCommandExecutor::setChoices(const QString& value, CZQToolsSettingsNS& page, bool force, QString& text)
{
    namespace M = SettingsMembers;
    const QString name = force ? QStringLiteral("ForceOptions") : QStringLiteral("OptionalComponents");
    const QString member = force ? M::kInstallationOptions : M::kOptionalComponents;
    // Each word maps to the members it switches. The list used for "ALL" and "None" is gathered
    // from this table, so a new row is covered by both without further change.
    const std::vector<std::pair<QString, QStringList>> words =
        force ? std::vector<std::pair<QString, QStringList>>{{QStringLiteral("DOWNGRADE"), {M::kDowngrade}},
                                                             {QStringLiteral("REWRITE"), {M::kRewrite}},
                                                             {QStringLiteral("FIRMWARE"), {M::kFirmwareOnly}},
                                                             {QStringLiteral("SOFTWARE"), {M::kSoftwareOnly}}}
              : std::vector<std::pair<QString, QStringList>>{{QStringLiteral("QRB"), {M::kQrb}},
                                                             {QStringLiteral("SNMP"), {M::kSnmp}},
                                                             {QStringLiteral("WBEM"), {M::kWbem}}};
    QStringList all;
    for (const auto& word : words)
        all += word.second;
    const QString failure = QStringLiteral("Failed to set %1\n").arg(name);
    // Clearing takes the word "None"; an empty value is a failure and leaves the page alone.
    if (value.isEmpty()) {
        text += failure;
        return false;
    }
    const QString status = m_koxInterface->getString(kNsSettings, M::kRequestStatus);
    bool ok = false;
    const HSharedPtr held = page.getHIntent(member, ok);
    bool success = ok && held;
    // The clone is null when the page has no such group. The success test inside setAll keeps that
    // null from being used, and also skips the remaining members after the first failed setBool.
    const HSharedPtr choices(success ? held->clone() : nullptr);
    const auto setAll = [&](const QStringList& members, bool on) {
        for (const QString& m : members)
            if (success)
                success = choices->setBool(m, on);
    };
    // Words are searched for anywhere in the value, so the separator does not matter:
    // "downgrade,rewrite" turns on kDowngrade and kRewrite and leaves the other two as they were.
    for (const auto& word : words)
        if (value.contains(word.first, Qt::CaseInsensitive))
            setAll(word.second, true);
    if (force && value.contains(QLatin1String("ALL"), Qt::CaseInsensitive))
        setAll(all, true);
    // Comes after the words and "ALL" so that "None" wins: "REWRITE,None" sets kRewrite to true
    // and then back to false with the rest.
    if (value.contains(QLatin1String("None"), Qt::CaseInsensitive))
        setAll(all, false);
    success = success && page.setHIntent(member, choices, false);
    if (!success) {
        text += failure;
        return false;
    }
    // The report repeats the value as given, not the members that changed. What follows depends on
    // the request state: a staged request needs the stage command again, a pending one gets no
    // remark, and any other state points to the next operation.
    const QString set = QStringLiteral("Set %1: %2\n").arg(name, value);
    if (sameText(status, kRequestStateStaged))
        text += set + (force ? QStringLiteral("Current deploy status is staged. For force options to take effect "
                                              "reissue the stage command\n")
                             : QStringLiteral("Current deploy status is staged. For OptionalComponents to take effect "
                                              "reissue the stage command\n"));
    else if (sameText(status, kRequestStatePending))
        text += set;
    else
        text += set + (force ? QStringLiteral("Force options will take effect during next stage/deploy operation\n")
                             : QStringLiteral("OptionalComponents settings will take effect during next stage/deploy "
                                              "operation\n"));
    return true;
}
