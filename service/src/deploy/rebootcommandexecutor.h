// CRebootCommandExecutor: activates installed updates by rebooting the host
// (ACTIVATE, and the reboot step of the task-queue executor). The settings'
// reboot options decide whether it may reboot at all; on demand it asks the
// operator first. The host reboots through esxcli with a fixed delay of
// 10 s, run from an argument vector so the reboot message is one word
// whatever it holds. When the reboot command fails, the host's maintenance
// mode tells why.
#pragma once

#include "commands/commandexecutor.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>

class CRebootCommandExecutor : public CCommandExecutor
{
public:
    static constexpr int kRebootDelaySeconds = 10;
    // The bytes of the operator's answer that are looked at; the rest of a
    // longer line is read and dropped.
    static constexpr int kAnswerLimit = 4096;

    CRebootCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface, bool confirmReboot,
                           bool queuedUpdateMode);
    ~CRebootCommandExecutor() override;

    // The request status and the boot time since the deploy, unless the
    // task queue of the operating system's administrator drives the work.
    bool isCommandAllowed() override;
    // The granular status, then the reboot with the fixed delay; delay is
    // not used.
    bool requestReboot(const QString& message, int delay);
    bool rebootSystem(const QString& message, int delaySeconds);

    // One line of the stream: up to the line feed or the end, of which the
    // first kAnswerLimit bytes are kept.
    static QByteArray readAnswerLine(std::FILE* stream);

    bool confirmReboot() const { return m_confirmReboot; }
    bool queuedUpdateMode() const { return m_queuedUpdateMode; }
    bool trackRequestStatus() const { return m_trackRequestStatus; }

protected:
    // 33 when the reboot was requested, 55 when the reboot command failed,
    // 1 when refused, forbidden by the reboot options or declined, else the
    // failed request-status update's code.
    int execute() override;

private:
    // esxcli with the words; both outputs into the staging directory's file
    // of that name when the folder passes the staging-directory check,
    // otherwise only into the log. The output in `output`; true for exit
    // status 0.
    bool runEsxcli(const QStringList& words, const QString& fileName, QString& output, QString& line);
    // Whether the operator answered yes.
    bool confirmed();

    CKOXInterface* m_interface;
    bool m_confirmReboot;
    bool m_queuedUpdateMode;
    bool m_trackRequestStatus;
};
