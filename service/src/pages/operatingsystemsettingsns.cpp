/*
 * Checks that a settings page holds only members and values this program understands. The public
 * check walks over the page's member names and asks one helper about each; that helper passes the
 * install state and the install type on to checks of their own and judges most other members by
 * name alone. The first member refused ends the walk. Only members that are present are looked at,
 * so a missing one is no error and an empty page passes. The checks keep no state and write their
 * findings to the log.
 */
#include "pages/operatingsystemsettingsns.h"

#include "orv/controllerconstants.h"
#include "orv/sametext.h"
#include "orv/settingvalueconstants.h"
#include "orv/taskstateconstants.h"
#include "pages/recordchecks.h"
#include "pages/serversettingsmembers.h"

namespace {

// Checks the nested install state record. It goes through all members even after a bad one, so the
// log names each of them that is not understood. A record without a state member is accepted.
bool validateInstallState(const CHIntent& page, const QString& member)
{
    static const QStringList acceptedAsTheyAre = {
        ServerSettingsMembers::kMessageId, ServerSettingsMembers::kAdditionalMessageIds,
        ServerSettingsMembers::kInstalledStateTimestamp, ServerSettingsMembers::kInstallOrStageOccurredViaMode};
    bool ok = false;
    const HSharedPtr state = page.getHIntentValue(member, ok);
    // The member must exist and hold a record; a null pointer is refused before it is used below.
    if (!ok || !state)
        return false;
    bool valid = true;
    for (const QString& name : state->memberNames()) {
        CRecordChecks::report(LogLevel::Info, QStringLiteral("installStateMember=%1\n").arg(name));
        // The only member whose value is checked; the others accepted here are known by name and
        // may hold anything.
        if (sameText(name, ServerSettingsMembers::kState)) {
            const QString text = state->getStringValue(name, ok);
            CRecordChecks::report(LogLevel::Info,
                                  QStringLiteral("osSettingsStateStr=%1, ok=%2\n")
                                      .arg(text, ok ? QStringLiteral("true") : QStringLiteral("false")));
            // Joined with &= so that a good state cannot undo an earlier failure.
            valid &= ok && kInstallStates.contains(text, Qt::CaseInsensitive);
        } else if (!acceptedAsTheyAre.contains(name, Qt::CaseInsensitive)) {
            CRecordChecks::report(
                LogLevel::Error,
                QStringLiteral("ORV cannot understand member %1 in InstallState on zqserversettings\n").arg(name));
            valid = false;
        }
    }
    return valid;
}

bool validateInstallType(const CHIntent& page, const QString& member)
{
    bool ok = false;
    const QString type = page.getStringValue(member, ok);
    CRecordChecks::report(
        LogLevel::Info,
        QStringLiteral("installType=%1, ok=%2\n").arg(type, ok ? QStringLiteral("true") : QStringLiteral("false")));
    // A value that cannot be read as text fails like an unknown one; upper and lower case make no
    // difference.
    return ok && kInstallTypes.contains(type, Qt::CaseInsensitive);
}

// Members with rules for their value are handled first and return at once; the list of names
// decides only about the rest.
bool validateMember(const CHIntent& page, const QString& member)
{
    static const QStringList known = {ServerSettingsMembers::kApplianceUri,
                                      ServerSettingsMembers::kBaselineUri,
                                      ServerSettingsMembers::kBaselineUriTimestamp,
                                      ServerSettingsMembers::kForceInstall,
                                      ServerSettingsMembers::kInstallSchedule,
                                      ServerSettingsMembers::kInstallState,
                                      ServerSettingsMembers::kInstallType,
                                      ServerSettingsMembers::kEnableVmoQueuedUpdates,
                                      ServerSettingsMembers::kModified,
                                      ServerSettingsMembers::kName,
                                      kJsonType,
                                      kJsonOdataType};
    // The stored type must be a boolean: the text "true" is refused.
    if (sameText(member, ServerSettingsMembers::kForceInstall))
        return page.memberType(member) == QMetaType::Bool;
    if (sameText(member, ServerSettingsMembers::kInstallState))
        return validateInstallState(page, member);
    if (sameText(member, ServerSettingsMembers::kInstallType))
        return validateInstallType(page, member);
    // Only the name is compared here, without regard to case, and the value is not looked at.
    return known.contains(member, Qt::CaseInsensitive);
}

}  // namespace

COperatingSystemSettingsNS::COperatingSystemSettingsNS()
{
    setClassName(QStringLiteral("COperatingSystemSettingsNS"));
}

COperatingSystemSettingsNS::~COperatingSystemSettingsNS() {}

// Returns 0 when every member is accepted and 1 at the first that is not, so the result is a
// status code and must not be read as true for valid. Members after the refused one are neither
// checked nor logged.
int COperatingSystemSettingsNS::validateMembers(const CHIntent& page)
{
    for (const QString& member : page.memberNames()) {
        CRecordChecks::report(LogLevel::Info, QStringLiteral("member=%1\n").arg(member));
        if (!validateMember(page, member)) {
            CRecordChecks::report(LogLevel::Error,
                                  QStringLiteral("ORV cannot understand member %1 on zqserversettings\n").arg(member));
            return 1;
        }
    }
    return 0;
}
