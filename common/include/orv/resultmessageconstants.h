// Message identifiers of the outcome of one update task item.
// Defined once for the process, built before main and never changed: any
// thread reads them without a lock. Compare them with outside text without
// regard to case; as record member names they match exactly.
#pragma once

#include <QString>

extern const QString kMsgIdUpdateFailed;
extern const QString kMsgIdSuccessFeedback;
extern const QString kMsgIdSuccess;
extern const QString kMsgIdSystemResetRequired;
extern const QString kMsgIdDeviceResetRequired;
extern const QString kMsgIdAlreadyUpToDate;
extern const QString kMsgIdUpdateRepositoryUnavailable;
extern const QString kMsgIdUpdateNotApplicable;
extern const QString kMsgIdUpdateBadParameter;
extern const QString kMsgIdUpdateInvalidOs;
extern const QString kMsgIdUpdateInvalidFile;
extern const QString kMsgIdResetRequired;
extern const QString kMsgIdUpdateCancelled;
extern const QString kMsgIdUpdateDependencyFailure;
extern const QString kMsgIdInternalError;
extern const QString kMsgIdFwFlashTpmOverrideEnabled;
