/*
 * Checks four settings of the agent's main page: polling interval, staging directory, mode and
 * requestor. Each goes to a shared check together with its texts and a log level, and the results
 * are joined into one verdict.
 */
#include "pages/zqtoolsns.h"

#include "orv/taskstateconstants.h"
#include "pages/recordchecks.h"
#include "pages/settingskeys.h"
#include "pages/zqorvmembers.h"

CZQToolsNS::CZQToolsNS()
{
    setClassName(QStringLiteral("CZQToolsNS"));
}

CZQToolsNS::~CZQToolsNS() {}

bool CZQToolsNS::validate() const
{
    // The bounds are in minutes, so the upper one, 1440, is a full day.
    bool valid = CRecordChecks::checkRange(*this, ZqOrvMembers::kPollingIntervalInMinutes, 2, 1440,
                                           {QStringLiteral("Unable to find polling interval in orv settings namespace"),
                                            QStringLiteral("PollingIntervalInMinutes value %1 is invalid")},
                                           LogLevel::Info);
    // Joined with &= rather than &&, so the later checks still run and log after an earlier one
    // has failed.
    valid &= CRecordChecks::checkOption(*this, ZqOrvMembers::kStagingDirectory, CSettingsKeys::kKeyStagingDirectory,
                                        {QStringLiteral("Unable to find Staging directory in orv settings namespace"),
                                         QStringLiteral("Staging directory value %1 is invalid")},
                                        LogLevel::Info);
    valid &= CRecordChecks::checkOption(
        *this, ZqOrvMembers::kMode, CSettingsKeys::kKeyMode,
        {QStringLiteral("Unable to find mode in orv namespace"), QStringLiteral("Mode value %1 is invalid")},
        LogLevel::Info);
    // Case does not matter for the requestor. This check passes the Error level, the three before
    // it Info.
    valid &= CRecordChecks::checkOneOf(*this, ZqOrvMembers::kOperationRequestor, kRequestors, Qt::CaseInsensitive,
                                       {QStringLiteral("Unable to find OperationRequestor in zqorv namespace"),
                                        QStringLiteral("OperationRequestor value %1 is invalid")},
                                       LogLevel::Error);
    return valid;
}
