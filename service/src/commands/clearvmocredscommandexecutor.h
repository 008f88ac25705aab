// CClearVMOCredsCommandExecutor: CLEARVMOCREDS, the stored controller user
// name and password removed from the credentials record. It touches only
// the database and the key file, so it runs in every deployment state and
// without the controller.
#pragma once

#include "commands/commandexecutor.h"

class CKOXAdapter;

class CClearVMOCredsCommandExecutor : public CCommandExecutor
{
public:
    CClearVMOCredsCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface, CKOXAdapter* adapter);
    ~CClearVMOCredsCommandExecutor() override;

    // The command is allowed in every state.
    bool isCommandAllowed() override;

protected:
    // 0 when the record was cleared, 1 when there is none or it could not be.
    int execute() override;

private:
    CKOXAdapter* m_adapter;
};
