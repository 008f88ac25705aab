/*
 * Saves the run's record and turns the errno of a failed save into a message code or text.
 */
#include "deploy/queuedrunstate.h"

#include "orv/messagecodes.h"

#include <cerrno>
#include <cstring>

bool CQueuedRunState::saveRecord()
{
    int error = 0;
    if (record.save(&error))
        return true;
    // EIO fills in when the save reported no errno, so a failure leaves recordError nonzero.
    recordError = error != 0 ? error : EIO;
    return false;
}

int CQueuedRunState::recordErrorCode() const
{
    return recordError == ENOSPC || recordError == EDQUOT ? MessageCode::kInsufficientDiskSpace
                                                          : MessageCode::kQueuedUpdateInProgress;
}

QString CQueuedRunState::recordErrorText() const
{
    return QString::fromLocal8Bit(std::strerror(recordError));
}
