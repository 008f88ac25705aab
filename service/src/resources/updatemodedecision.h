// CUpdateModeDecision: the update mode of a cycle, a code of the message
// registry, worked out from the values that CKOXInterface reads for it. The
// reading (with its typed getters and their errors), the log lines and the
// stored result stay with the caller; nothing here reads, logs or keeps state.
#pragma once

#include "orv/messagecodes.h"

#include <QString>
#include <QStringList>

class CUpdateModeDecision
{
public:
    enum Code {
        kQueueUnreadable = 1,  // a plain failure
        kNothingQueued = MessageCode::kNothingQueued,
        kLegacyRequest = MessageCode::kLegacyRequest,
        kQueuedUpdatePending = MessageCode::kQueuedUpdatePending,
        kQueuedUpdateRebootRequired = MessageCode::kQueuedUpdateRebootRequired,
        kQueuedUpdateInProgress = MessageCode::kQueuedUpdateInProgress,
        kQueuedUpdateCompleted = MessageCode::kQueuedUpdateCompleted,
    };

    // The page that carries the request.
    enum class Source {
        Settings,  // the agent's "Settings"
        ServerSettings,  // the management product's "ZqServerSettings"
    };

    // ServerSettings when that page exists (serverSettingsPresent) and holds
    // an "InstallState" record whose "State" (installState; empty when the
    // record has none) is not "Uninitialized" in any letter case; Settings
    // otherwise. The caller then reads the queue flag from that page only.
    static Source requestSource(bool serverSettingsPresent, bool hasInstallState, const QString& installState);

    struct Values {
        bool redfish = false;  // the controller speaks Redfish
        Source source = Source::Settings;
        bool queuedUpdatesEnabled = false;  // "EnableVmoQueuedUpdates" of the source page
        // "Members@odata.count" of "updatetaskqueue"; 0 when that page could
        // not be loaded.
        qint64 taskCount = 0;
        // Result of the GET of the expanded queue; looked at only when
        // taskCount is above 0 (no GET is made otherwise: pass 0).
        int queueReadResult = 0;
        // "State" of each record of the expanded queue's "Members", in list
        // order; "" for an entry without one.
        QStringList entryStates;
        // "State" of the management product's "InstallState"; looked at only
        // with source ServerSettings.
        QString installState;
        // "MessageID" of "Settings"; looked at only with source Settings.
        QString settingsMessageId;
    };

    // The queue part (determineVmoTaskQueueState): 0 without counted
    // entries; 1 when the expanded read failed with any code, for an empty
    // record would read as a completed queue; else 83 at the first "Pending"
    // entry, 85 at the first "InProgress" one (any letter case), whichever
    // comes first, and 86 when none is either: an entry in a state not known
    // here counts as finished.
    static int queueState(qint64 taskCount, int queueReadResult, const QStringList& entryStates);

    // The code of the cycle (determineUpdateMode): 82 without Redfish; 1 for
    // an unreadable queue; 82 with queued updates off; 81 without entries;
    // else 83 or 85, or for a finished queue 84 while the reboot is still to
    // come ("InstallState" "InstalledPendingReboot" from the management
    // product, or a Settings "MessageID" other than
    // "VmoQueuedUpdateCompleted") and 86 when it is not.
    static int decide(const Values& values);

    // isVmoQueuedUpdateMode: the code is 83, 84, 85 or 86.
    static bool isQueuedUpdateMode(int code);
};
