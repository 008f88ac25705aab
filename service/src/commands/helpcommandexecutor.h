// CHelpCommandExecutor: HELP (and "?"): the notice line, then the on-demand
// help text of the data file beside the executable.
#pragma once

#include "commands/commandexecutor.h"

class CHelpCommandExecutor : public CCommandExecutor
{
public:
    CHelpCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface);
    ~CHelpCommandExecutor() override;

    bool isCommandAllowed() override;

protected:
    // 0; 1 when the help file cannot be read.
    int execute() override;
};
