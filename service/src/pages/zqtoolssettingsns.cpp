/*
 * Checks the agent's Settings page: the two baseline URIs, the request state, the operation mode,
 * the nested reboot options and the reboot flag. The page's own members are checked directly,
 * while the reboot options are fetched as a record of their own and passed to a helper. All
 * findings go out at Info level, and one failure makes the whole page invalid without ending the
 * checks.
 */
#include "pages/zqtoolssettingsns.h"

#include "orv/settingvalueconstants.h"
#include "orv/taskstateconstants.h"
#include "pages/recordchecks.h"
#include "pages/settingskeys.h"
#include "pages/settingsmembers.h"

namespace {

// Works on the nested record rather than the page, so the caller must have made sure that it
// exists. Its three results are joined with &=, so a bad delay does not hide a bad message or
// action.
bool validateRebootOptions(const CHIntent& options)
{
    // The delay is in seconds: 60 is one minute and 3600 one hour.
    bool valid = CRecordChecks::checkRange(options, SettingsMembers::kDelaySeconds, 60, 3600,
                                           {QStringLiteral("Unable to find reboot delay in orv settings namespace"),
                                            QStringLiteral("Reboot delay value %1 is invalid")},
                                           LogLevel::Info);
    valid &= CRecordChecks::checkOption(options, SettingsMembers::kRebootMessage, CSettingsKeys::kKeyRebootMessage,
                                        {QStringLiteral("Unable to find reboot message in orv settings namespace"),
                                         QStringLiteral("Reboot message value %1 is invalid")},
                                        LogLevel::Info);
    valid &= CRecordChecks::checkOneOf(options, SettingsMembers::kAction, kRebootActions, Qt::CaseInsensitive,
                                       {QStringLiteral("Unable to find reboot action in orv settings namespace"),
                                        QStringLiteral("Reboot action value %1 is invalid")},
                                       LogLevel::Info);
    return valid;
}

}  // namespace

CZQToolsSettingsNS::CZQToolsSettingsNS()
{
    setClassName(QStringLiteral("CZQToolsSettingsNS"));
}

CZQToolsSettingsNS::~CZQToolsSettingsNS() {}

bool CZQToolsSettingsNS::validate() const
{
    // Built once, on the first call. Idle is put in front of the task states so that a page
    // without a running request passes too.
    static const QStringList requestStates = QStringList{kRequestStateIdle} + kUpdateTaskStates;
    // The trailing true is passed for the two baseline URIs and for no other member here; these
    // are the values that must be masked in the log.
    bool valid = CRecordChecks::checkOption(*this, SettingsMembers::kUriBaseline, CSettingsKeys::kKeyBaselineUri,
                                            {QStringLiteral("Unable to find Baseline uri in orv settings namespace"),
                                             QStringLiteral("Baseline uri value %1 is invalid")},
                                            LogLevel::Info, true);
    // Uses the same settings key as the main baseline, so both URIs have to meet the same rule.
    valid &=
        CRecordChecks::checkOption(*this, SettingsMembers::kAdditionalBaseline, CSettingsKeys::kKeyBaselineUri,
                                   {QStringLiteral("Unable to find Additional Baseline uri in orv settings namespace"),
                                    QStringLiteral("Additional Baseline uri value %1 is invalid")},
                                   LogLevel::Info, true);
    valid &= CRecordChecks::checkOneOf(*this, SettingsMembers::kRequestStatus, requestStates, Qt::CaseInsensitive,
                                       {QStringLiteral("Unable to find request status in orv settings namespace"),
                                        QStringLiteral("Request Status value %1 is invalid")},
                                       LogLevel::Info);
    valid &= CRecordChecks::checkOneOf(*this, SettingsMembers::kOperationMode, kOperationModes, Qt::CaseInsensitive,
                                       {QStringLiteral("Unable to find Operation Mode in orv settings namespace"),
                                        QStringLiteral("Operation Mode value %1 is invalid")},
                                       LogLevel::Info);
    bool ok = false;
    const HSharedPtr rebootOptions = getHIntentValue(SettingsMembers::kRebootOptions, ok);
    // Missing reboot options fail the page just as bad ones do, but the function does not return
    // here, so the reboot flag below is still checked.
    if (!ok || !rebootOptions) {
        CRecordChecks::report(LogLevel::Info,
                              QStringLiteral("Unable to find reboot options in orv settings namespace"));
        valid = false;
    } else {
        valid &= validateRebootOptions(*rebootOptions);
    }
    valid &= CRecordChecks::checkBool(*this, SettingsMembers::kRebootAllowed,
                                      QStringLiteral("Unable to find reboot allowed flag in orv settings namespace"),
                                      LogLevel::Info);
    return valid;
}
