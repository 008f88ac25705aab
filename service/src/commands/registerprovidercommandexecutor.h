// CRegisterProviderCommandExecutor: registers the agent on the controller as
// an external provider anew (the deploy-finish command runs it first). An
// agent provider that exists is kept and completed; see
// CKOXAdapter::registerProvider.
#pragma once

#include "commands/commandexecutor.h"

class CKOXAdapter;

class CRegisterProviderCommandExecutor : public CCommandExecutor
{
public:
    CRegisterProviderCommandExecutor(bool serviceMode, bool silent, CKOXAdapter* adapter, CKOXInterface* koxInterface);
    ~CRegisterProviderCommandExecutor() override;

    bool isCommandAllowed() override;

protected:
    // The registration's result: 0, or it throws with the user's message.
    int execute() override;

private:
    CKOXAdapter* m_adapter;
};
