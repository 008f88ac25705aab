// CQueuedRunState: what the parts of one queued-update run share: the
// run's reboot need and failure that every item feeds, the message code its
// end publishes, the walk's record with the error of a save that a step
// needed, and the body prepared for the task item in hand.
#pragma once

#include "deploy/queuedupdaterecord.h"
#include "orv/chintent.h"

#include <QString>

class CQueuedRunState
{
public:
    // The record saved before a step it must outlive; false (its errno kept
    // in recordError: nothing more is started) when it could not be.
    bool saveRecord();
    // The code published for a record that could not be saved.
    int recordErrorCode() const;
    // recordError as the system's text.
    QString recordErrorText() const;

    bool rebootRequired = false;
    bool failureFound = false;
    // The run's reboot need comes from what it installed or saw finish.
    bool rebootNeedThisRun = false;
    // The run met a failed, expired or unknown task (its own written back
    // as Exception included), or a reboot it asked for failed.
    bool walkFailed = false;
    // The stop flag ended a wait for an item.
    bool waitStopped = false;
    int updateModeCode = 1;
    CQueuedUpdateRecord record;
    // errno of a record save that a step needed: nothing more is started.
    int recordError = 0;
    // What is PATCHed to the item in hand.
    HSharedPtr body = HSharedPtr(new CHIntent);
};
