// The states an update request can be in, the states of the management
// product's install state and of a configuration task, and who can ask for a
// request.
// Defined once for the process, built before main and never changed: any
// thread reads them without a lock. Compare them with outside text without
// regard to case (the task result states alone match exactly); as record
// member names they match exactly.
#pragma once

#include <QString>
#include <QStringList>

// The twelve states of an update request, in the order of kUpdateTaskStates.
extern const QString kRequestStatePending;
extern const QString kRequestStateStaging;
extern const QString kRequestStateStaged;
extern const QString kRequestStateStageFailed;
extern const QString kRequestStateInstalling;
extern const QString kRequestStateInstalledPendingReboot;
extern const QString kRequestStateInstallFailed;
extern const QString kRequestStateActivating;
extern const QString kRequestStateActivateFailed;
extern const QString kRequestStateActivated;
extern const QString kRequestStateScheduleFailed;
extern const QString kRequestStateScheduled;
extern const QStringList kUpdateTaskStates;
// The agent's request state when there is no request; not in kUpdateTaskStates.
extern const QString kRequestStateIdle;
// The management product's "InstallState" "State": its "Uninitialized" means
// no request, its "Pending" a new one. Holds "ActivationFailed" where the
// agent's own states hold "ActivateFailed".
extern const QStringList kInstallStates;
extern const QString kInstallStateUninitialized;
extern const QString kInstallStatePending;
// "TaskState" of a configuration task; compared with regard to case.
extern const QStringList kTaskResultStates;
// "OperationRequestor" values, and the three of them.
extern const QString kRequestorTeramis;
extern const QString kRequestorOsAdministrator;
extern const QString kRequestorSondrel;
extern const QStringList kRequestors;
