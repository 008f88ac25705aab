// CVersionCommandExecutor: VERSION: the notice line and the product's name
// and version, or with "short" the version number alone.
#pragma once

#include "commands/commandexecutor.h"

class CVersionCommandExecutor : public CCommandExecutor
{
public:
    CVersionCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface, bool versionOnly);
    ~CVersionCommandExecutor() override;

    bool isCommandAllowed() override;
    bool versionOnly() const { return m_versionOnly; }

protected:
    int execute() override;

private:
    bool m_versionOnly;
};
