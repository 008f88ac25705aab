/*
 * Holds the message identifiers that stand for the outcome of an update, from success through a
 * needed reset to the kinds of failure. They are bare names without a registry prefix or version.
 */
#include "orv/resultmessageconstants.h"

const QString kMsgIdUpdateFailed = QStringLiteral("UpdateFailed");
// Begins with the text of kMsgIdSuccess, so a prefix test for that one would match this too.
const QString kMsgIdSuccessFeedback = QStringLiteral("SuccessFeedback");
const QString kMsgIdSuccess = QStringLiteral("Success");
const QString kMsgIdSystemResetRequired = QStringLiteral("SystemResetRequired");
const QString kMsgIdDeviceResetRequired = QStringLiteral("DeviceResetRequired");
const QString kMsgIdAlreadyUpToDate = QStringLiteral("AlreadyUpToDate");
const QString kMsgIdUpdateRepositoryUnavailable = QStringLiteral("UpdateRepositoryUnavailable");
const QString kMsgIdUpdateNotApplicable = QStringLiteral("UpdateNotApplicable");
const QString kMsgIdUpdateBadParameter = QStringLiteral("UpdateBadParameter");
const QString kMsgIdUpdateInvalidOs = QStringLiteral("UpdateInvalidOS");
const QString kMsgIdUpdateInvalidFile = QStringLiteral("UpdateInvalidFile");
// Also the ending of the system and device reset identifiers, so compare whole strings to tell the
// three apart.
const QString kMsgIdResetRequired = QStringLiteral("ResetRequired");
const QString kMsgIdUpdateCancelled = QStringLiteral("UpdateCancelled");
const QString kMsgIdUpdateDependencyFailure = QStringLiteral("UpdateDependencyFailure");
const QString kMsgIdInternalError = QStringLiteral("InternalError");
const QString kMsgIdFwFlashTpmOverrideEnabled = QStringLiteral("FWFlashTPMOverrideEnabled");
