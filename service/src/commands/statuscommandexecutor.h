// CStatusCommandExecutor: the STATUS command outside the controller's task
// queue mode. Without options it prints the status report; with
// "serversettings" it prints, on a controller in Production, the firmware
// request and configuration tasks the management product left (the task
// view, whose result says whether an offline update is pending), and on a
// secured controller whether the offline install set is on the virtual
// floppy (the install-set view). It only reads.
#pragma once

#include "commands/commandexecutor.h"

class CKOXAdapter;

class CStatusCommandExecutor : public CCommandExecutor
{
public:
    CStatusCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface, CKOXAdapter* adapter,
                           bool zephranMode, bool serverSettings);
    ~CStatusCommandExecutor() override;

    // STATUS is allowed in every request state.
    bool isCommandAllowed() override;

    // 0 when the request or a configuration task is pending; 1 when none
    // is, or when the management product's page holds no request (then
    // nothing is printed and the reason goes to standard error).
    int printTaskStatus();
    static void printInstallSetStatus();

    bool zephranMode() const { return m_zephranMode; }
    bool serverSettings() const { return m_serverSettings; }

protected:
    // 0, or 1 when the task view finds no pending update.
    int execute() override;

private:
    CKOXInterface* m_namespaceInterface;
    CKOXAdapter* m_adapter;
    bool m_zephranMode;
    bool m_serverSettings;
};
