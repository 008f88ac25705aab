// CScheduleDecision: the schedule state that the management product's install
// state and schedule call for, while the agent copies its request.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class CScheduleDecision
{
public:
    struct Input {
        // "State" of the page's "InstallState".
        QString trState;
        // Its "InstallOrStageOccurredViaMode".
        QString via;
        // The non-empty "MessageID" values of its "AdditionalMessageIDs"
        // (CInstallStates::messageIds).
        QStringList messageIds;
        // "ScheduleOptions" and "DateTime" of the page's "InstallSchedule".
        QString options;
        QString dateTime;
        // The two facts that cost a controller read are asked for only by the
        // rows that need them, at most once each: the controller's current
        // time (empty when unreadable; the retrying read waits up to 20 s)
        // and the main page's "IsSelfUpdate" (whose reader throws when the
        // page lacks it). An empty function reads as "" or false.
        std::function<QString()> controllerTime;
        std::function<bool()> isSelfUpdate;
    };

    // The new schedule state (CScheduleStates::State), or none where the
    // state stays as it is (a failed stage not run by the agent's automatic
    // mode, an installation neither automatic nor a self-update). States,
    // modes, options and message identifiers compare without regard to case;
    // options of another name take the rows of "other options". The minutes
    // to the schedule are 0 when the scheduled or the controller time cannot
    // be read, so such a schedule waits.
    static std::optional<int> decide(const Input& input);
};
