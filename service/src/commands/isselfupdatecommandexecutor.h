// CIsSelfUpdateCommandExecutor: ISSELFUPDATE, the one word "yes" or "no" on
// the console for a caller that reads it: whether the agent is updating
// itself. The exit status is 1 either way; the word is the answer.
#pragma once

#include "commands/commandexecutor.h"

class CIsSelfUpdateCommandExecutor : public CCommandExecutor
{
public:
    CIsSelfUpdateCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface);
    ~CIsSelfUpdateCommandExecutor() override;

    bool isCommandAllowed() override;

protected:
    // Always 1. A missing or non-boolean "IsSelfUpdate" throws the
    // interface's error, and nothing is printed.
    int execute() override;
};
