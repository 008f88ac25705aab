// CUnavailableCommandExecutor: stands in for a command whose executor this
// build does not have yet; it reports that and fails.
#pragma once

#include "commands/commandexecutor.h"

class CUnavailableCommandExecutor : public CCommandExecutor
{
public:
    CUnavailableCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface, const QString& command);

    // Always: the stand-in's answer is the point.
    bool isCommandAllowed() override;

    const QString& command() const { return m_command; }

protected:
    // Prints and logs "<command> is not available in this build of ORV."; 1.
    int execute() override;

private:
    QString m_command;
};
