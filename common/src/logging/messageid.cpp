#include "orv/messageid.h"
#include "orv/orvversion.h"

#include "orv/globallogging.h"
#include "orv/processstate.h"

namespace {

struct MessageIdEntry {
    int code;
    const char* id;
};

// Message codes and their registry MessageIds; codes not listed have none.
constexpr MessageIdEntry kMessageIds[] = {
    {7, "ComponentFailedToDeploy"},
    {16, "StateChangedInServerSettings"},
    {33, "Success"},
    {34, "ClearStagingFailed"},
    {35, "InvalidBaselineUri"},
    {36, "InvalidBaselineUriDetail"},
    {37, "InsufficientDiskSpace"},
    {38, "InsufficientDiskSpaceDetail"},
    {39, "VirtualMediaMountingFailed"},
    {40, "VirtualMediaBusy"},
    {42, "BaselineUriIsNotAnKPF"},
    {43, "BaselineUriIsNotAnKPFDetail"},
    {44, "FileCopyError"},
    {45, "ZQDQMExecutionError"},
    {46, "ZQDQMInventoryFailed"},
    {47, "ZQDQMDeploymentFailed"},
    {48, "ZQDQMVersionMismatch"},
    {49, "DqmRunningInstanceFound"},
    {50, "StagingDirectoryValidationFailed"},
    {51, "StagingDirectoryValidationFailedDetail"},
    {52, "StagingDirectoryCreationFailed"},
    {53, "StagingDirectoryCreationFailedDetail"},
    {54, "StagingTimeOutOccurred"},
    {55, "RebootError"},
    {56, "RecoveryStageFailed"},
    {57, "RecoveryDeployFailed"},
    {58, "UnknownDataInZQServerSettings"},
    {63, "ScheduleMissed"},
    {64, "UnsupportedModeForSchedule"},
    {65, "InvalidScheduleTime"},
    {66, "StagedInOnDemandMode"},
    {67, "StagedInAutoMode"},
    {68, "DeployedInOnDemandMode"},
    {69, "DeployedInAutoMode"},
    {70, "RetryStageAtScheduleTime"},
    {72, "DQMSecurityVerficationFailed"},
    {73, "ActivationFailed"},
    {74, "ActivationFailedDetail"},
    {75, "ActivationFailedDueToMissingFiles"},
    {76, "DQMDebrandedVersion"},
    {77, "DQMPreviousVersion"},
    {78, "InstallFailedDueToMissingFiles"},
    {79, "CompSecurityVerficationFailed"},
    {80, "RebootDetectionFailed"},
    {83, "VmoQueuedUpdatePending"},
    {84, "VmoQueuedUpdateRebootRequired"},
    {85, "VmoQueuedUpdateInProgress"},
    {86, "VmoQueuedUpdateCompleted"},
    {87, "LegacyAndVmoQueuedUpdatesRequested"},
    {88, "VmoQueuedUpdateDisabled"},
    {98, "DQMExecutionError"},
    {99, "DQMInventoryFailed"},
    {100, "DQMDeploymentFailed"},
    {101, "StagedInOnDemandVmoQueuedMode"},
    {102, "StagedInAutoVmoQueuedMode"},
    {103, "DeployedInOnDemandVmoQueuedMode"},
    {104, "DeployedInAutoVmoQueuedMode"},
    {105, "DQMVersionMismatchInHighSecurityMode"},
    {106, "SystemNotInMaintenanceMode"},
    {108, "FailedDependencyComponent"},
    {110, "RebootCouldNotBeHonored"},
    {111, "PendingRequestAccepted"},
    {112, "VirtualMediaMountSuccesfull"},
    {113, "VirtualMediaMountRetry"},
    {114, "CopyingRequiredFiles"},
    {115, "LaunchDQMStaging"},
    {116, "LaunchDQMInstall"},
    {117, "LaunchDQMVerify"},
    {118, "StageComponent"},
    {119, "VerifyStagedFiles"},
    {120, "RebootingSystem"},
    {123, "ComponentUptoDate"},
};

}  // namespace

QString messageIdForCode(int code)
{
    for (const MessageIdEntry& entry : kMessageIds)
        if (entry.code == code)
            return QLatin1String(entry.id);
    return QString();
}

int CGlobal::composeMessageId(int code, QString& messageId)
{
    const QString prefix = orvState().g_isSupportedPlatform ? QStringLiteral("orv") : QStringLiteral("zqorv");
    messageId = prefix.toUpper() + QLatin1Char('.') + QLatin1String(kOrvShortVersion) + QLatin1Char('.') +
                messageIdForCode(code);
    return 0;
}
