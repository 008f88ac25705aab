// CDeleteCertificateCommandExecutor: CLEARCERTIFICATE, the stored login
// certificate, its key and the key's pass phrase removed from the
// credentials record. Like CLEARVMOCREDS it needs neither the controller nor
// a particular deployment state.
#pragma once

#include "commands/commandexecutor.h"

class CKOXAdapter;

class CDeleteCertificateCommandExecutor : public CCommandExecutor
{
public:
    CDeleteCertificateCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface, CKOXAdapter* adapter);
    ~CDeleteCertificateCommandExecutor() override;

    // The command is allowed in every state.
    bool isCommandAllowed() override;

protected:
    // 0 when the record was cleared, 1 when there is none or it could not be.
    int execute() override;

private:
    CKOXAdapter* m_adapter;
};
