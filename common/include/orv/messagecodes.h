// The program's message codes: what the commands and the update paths
// return, log and publish. A code of the message registry and its MessageId
// come from one row of ORV_MESSAGE_CODES, so the two cannot drift apart;
// messageIdForCode (orv/messageid.h) looks them up in the same rows.
#pragma once

// X(name, code, MessageId), in ascending order of code.
#define ORV_MESSAGE_CODES(X)                                                                                           \
    X(kComponentFailedToDeploy, 7, "ComponentFailedToDeploy")                                                          \
    X(kStateChangedInServerSettings, 16, "StateChangedInServerSettings")                                               \
    X(kSuccess, 33, "Success")                                                                                         \
    X(kClearStagingFailed, 34, "ClearStagingFailed")                                                                   \
    X(kInvalidBaselineUri, 35, "InvalidBaselineUri")                                                                   \
    X(kInvalidBaselineUriDetail, 36, "InvalidBaselineUriDetail")                                                       \
    X(kInsufficientDiskSpace, 37, "InsufficientDiskSpace")                                                             \
    X(kInsufficientDiskSpaceDetail, 38, "InsufficientDiskSpaceDetail")                                                 \
    X(kVirtualMediaMountingFailed, 39, "VirtualMediaMountingFailed")                                                   \
    X(kVirtualMediaBusy, 40, "VirtualMediaBusy")                                                                       \
    X(kBaselineUriIsNotKpf, 42, "BaselineUriIsNotAnKPF")                                                               \
    X(kBaselineUriIsNotKpfDetail, 43, "BaselineUriIsNotAnKPFDetail")                                                   \
    X(kFileCopyError, 44, "FileCopyError")                                                                             \
    X(kZqDqmExecutionError, 45, "ZQDQMExecutionError")                                                                 \
    X(kZqDqmInventoryFailed, 46, "ZQDQMInventoryFailed")                                                               \
    X(kZqDqmDeploymentFailed, 47, "ZQDQMDeploymentFailed")                                                             \
    X(kZqDqmVersionMismatch, 48, "ZQDQMVersionMismatch")                                                               \
    X(kDqmRunningInstanceFound, 49, "DqmRunningInstanceFound")                                                         \
    X(kStagingDirectoryValidationFailed, 50, "StagingDirectoryValidationFailed")                                       \
    X(kStagingDirectoryValidationFailedDetail, 51, "StagingDirectoryValidationFailedDetail")                           \
    X(kStagingDirectoryCreationFailed, 52, "StagingDirectoryCreationFailed")                                           \
    X(kStagingDirectoryCreationFailedDetail, 53, "StagingDirectoryCreationFailedDetail")                               \
    X(kStagingTimeOutOccurred, 54, "StagingTimeOutOccurred")                                                           \
    X(kRebootError, 55, "RebootError")                                                                                 \
    X(kRecoveryStageFailed, 56, "RecoveryStageFailed")                                                                 \
    X(kRecoveryDeployFailed, 57, "RecoveryDeployFailed")                                                               \
    X(kUnknownDataInServerSettings, 58, "UnknownDataInZQServerSettings")                                               \
    X(kScheduleMissed, 63, "ScheduleMissed")                                                                           \
    X(kUnsupportedModeForSchedule, 64, "UnsupportedModeForSchedule")                                                   \
    X(kInvalidScheduleTime, 65, "InvalidScheduleTime")                                                                 \
    X(kStagedInOnDemandMode, 66, "StagedInOnDemandMode")                                                               \
    X(kStagedInAutoMode, 67, "StagedInAutoMode")                                                                       \
    X(kDeployedInOnDemandMode, 68, "DeployedInOnDemandMode")                                                           \
    X(kDeployedInAutoMode, 69, "DeployedInAutoMode")                                                                   \
    X(kRetryStageAtScheduleTime, 70, "RetryStageAtScheduleTime")                                                       \
    X(kDqmSecurityVerificationFailed, 72, "DQMSecurityVerficationFailed")                                              \
    X(kActivationFailed, 73, "ActivationFailed")                                                                       \
    X(kActivationFailedDetail, 74, "ActivationFailedDetail")                                                           \
    X(kActivationFailedDueToMissingFiles, 75, "ActivationFailedDueToMissingFiles")                                     \
    X(kDqmDebrandedVersion, 76, "DQMDebrandedVersion")                                                                 \
    X(kDqmPreviousVersion, 77, "DQMPreviousVersion")                                                                   \
    X(kInstallFailedDueToMissingFiles, 78, "InstallFailedDueToMissingFiles")                                           \
    X(kComponentSecurityVerificationFailed, 79, "CompSecurityVerficationFailed")                                       \
    X(kRebootDetectionFailed, 80, "RebootDetectionFailed")                                                             \
    X(kQueuedUpdatePending, 83, "VmoQueuedUpdatePending")                                                              \
    X(kQueuedUpdateRebootRequired, 84, "VmoQueuedUpdateRebootRequired")                                                \
    X(kQueuedUpdateInProgress, 85, "VmoQueuedUpdateInProgress")                                                        \
    X(kQueuedUpdateCompleted, 86, "VmoQueuedUpdateCompleted")                                                          \
    X(kLegacyAndQueuedUpdatesRequested, 87, "LegacyAndVmoQueuedUpdatesRequested")                                      \
    X(kQueuedUpdateDisabled, 88, "VmoQueuedUpdateDisabled")                                                            \
    X(kDqmExecutionError, 98, "DQMExecutionError")                                                                     \
    X(kDqmInventoryFailed, 99, "DQMInventoryFailed")                                                                   \
    X(kDqmDeploymentFailed, 100, "DQMDeploymentFailed")                                                                \
    X(kStagedInOnDemandQueuedMode, 101, "StagedInOnDemandVmoQueuedMode")                                               \
    X(kStagedInAutoQueuedMode, 102, "StagedInAutoVmoQueuedMode")                                                       \
    X(kDeployedInOnDemandQueuedMode, 103, "DeployedInOnDemandVmoQueuedMode")                                           \
    X(kDeployedInAutoQueuedMode, 104, "DeployedInAutoVmoQueuedMode")                                                   \
    X(kDqmVersionMismatchInHighSecurityMode, 105, "DQMVersionMismatchInHighSecurityMode")                              \
    X(kSystemNotInMaintenanceMode, 106, "SystemNotInMaintenanceMode")                                                  \
    X(kFailedDependencyComponent, 108, "FailedDependencyComponent")                                                    \
    X(kRebootCouldNotBeHonored, 110, "RebootCouldNotBeHonored")                                                        \
    X(kPendingRequestAccepted, 111, "PendingRequestAccepted")                                                          \
    X(kVirtualMediaMountSuccessful, 112, "VirtualMediaMountSuccesfull")                                                \
    X(kVirtualMediaMountRetry, 113, "VirtualMediaMountRetry")                                                          \
    X(kCopyingRequiredFiles, 114, "CopyingRequiredFiles")                                                              \
    X(kLaunchDqmStaging, 115, "LaunchDQMStaging")                                                                      \
    X(kLaunchDqmInstall, 116, "LaunchDQMInstall")                                                                      \
    X(kLaunchDqmVerify, 117, "LaunchDQMVerify")                                                                        \
    X(kStageComponent, 118, "StageComponent")                                                                          \
    X(kVerifyStagedFiles, 119, "VerifyStagedFiles")                                                                    \
    X(kRebootingSystem, 120, "RebootingSystem")                                                                        \
    X(kComponentUpToDate, 123, "ComponentUptoDate")

namespace MessageCode {

// NOLINTNEXTLINE(bugprone-macro-parentheses): name is the declared name
#define ORV_MESSAGE_CODE_CONSTANT(name, code, id) constexpr int name = (code);
// Each row turns into one compile-time constant inside this namespace: the row kSuccess, 33,
// "Success" becomes constexpr int kSuccess = (33); and is used as MessageCode::kSuccess. The third
// field is dropped here, as only the lookup by code needs it. The semicolon comes from the helper
// macro, so none follows this line. A name used twice in the table stops the build, but a code
// used twice does not: both constants would silently hold the same number, so keep the rows in
// ascending order, where a repeat shows. Being constexpr, the constants have internal linkage, and
// several sources can include this header.
ORV_MESSAGE_CODES(ORV_MESSAGE_CODE_CONSTANT)
#undef ORV_MESSAGE_CODE_CONSTANT

// Codes without a MessageId.
// On demand: the update mode leaves nothing for the command to do.
constexpr int kNoUpdateNeeded = 27;
// The offline log upload: the log archive is empty, the chunk count file
// cannot be made, a chunk could not be written.
constexpr int kLogArchiveEmpty = 60;
// Has no row in the table, so messageIdForCode(61) gives the empty text, and a caller that
// publishes a MessageId must cope with that. The number sits in the table's gap between 58 and 63.
// A new row must not take 60, 61 or 62, because the compiler accepts two constants of equal value
// and the two outcomes could then no longer be told apart.
constexpr int kLogChunkCountNotWritten = 61;
// Kept apart from 61 so that a failure on a chunk itself differs from one on the file that holds
// their count. It is the last free-standing code before the table goes on with kScheduleMissed at
// 63, so a further code for the upload cannot simply take the next number.
constexpr int kLogChunksNotWritten = 62;
// Update modes: nothing queued on the controller, and the request of the
// agent's own settings page.
constexpr int kNothingQueued = 81;
// With 81 this fills the table's gap between kRebootDetectionFailed (80) and kQueuedUpdatePending
// (83). It stands for a kind of request and not for a registry message, hence no row: adding one
// would make messageIdForCode(82) return an identifier where it now returns the empty text. As a
// compile-time constant it can serve as a case label beside the table's codes, and there a number
// used twice would stop the build.
constexpr int kLegacyRequest = 82;
// A component installation that took no place or gave no outcome.
constexpr int kNoInstallOutcome = 93;
// In place of an additional message code: none is added.
constexpr int kNoAdditionalMessage = 109;

}  // namespace MessageCode
