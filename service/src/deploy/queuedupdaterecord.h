// CQueuedUpdateRecord: what a walk of the task queue has in hand, kept on
// the host (FixedPaths::kQueuedUpdateRecord, 0600, replaced whole and
// synced) so that the next start after a kill finishes the walk: the agent's
// item with its phase, the outcome not yet written back with the reboot need
// and the boot of its installation, and the boot in which a reboot request
// last succeeded. The controller's item and this record are all that
// survive a kill.
#pragma once

#include "orv/chintent.h"

#include <QString>

class CQueuedUpdateRecord
{
public:
    enum class Phase {
        // No item in hand.
        None,
        // Before the item's mark: what follows may be done again.
        Started,
        // The package tool runs: its outcome is unknown after a kill.
        Installing,
        // The outcome is known and not yet written back.
        Outcome,
    };

    // The record on the host; none when there is no file, and none (logged)
    // for one that is not a regular file of at most 64 KiB holding a record.
    static CQueuedUpdateRecord load();
    // Replaced whole; the file goes when the record holds nothing. On a
    // failure the file keeps what it held and error (when given) the errno.
    bool save(int* error = nullptr) const;

    bool holds(const QString& uri) const;
    // The item is written back: only the reboot request stays.
    void clearItem();

    QString item;
    Phase phase = Phase::None;
    // Phase::Outcome: the body for the item, the reboot its installation
    // needs and the boot it ran in.
    HSharedPtr body;
    bool rebootNeed = false;
    QString installBoot;
    // The boot ("yyyyMMddhhmmss") in which a reboot request last succeeded.
    QString rebootAskedBoot;

private:
    static QString phaseText(Phase phase);
};
