// A child process whose whole tree ends with it: the child starts in a
// process group of its own and adopts the orphans of its descendants, so
// that a time-out reaches even those that left its group or session.
#pragma once

#include <QProcess>

class CChildProcess : public QProcess
{
public:
    ~CChildProcess() override;

    // Kills the child and every live process that descends from it.
    void killTree();

protected:
    void setupChildProcess() override;
};
