// CHighSecurityOfflineDeployCommandExecutor: DEPLOY with "offlinehighsecurity"
// in the offline mode. Its work is the install set on a USB floppy; the
// packages come from the media at /mnt/boot. They are copied into a staging
// directory of their own, emptied first, and installed one by one in the
// set's order with the waits the set asks for. Nothing is read from or
// written to the controller: every outcome goes to the log (and the audit
// log).
#pragma once

#include "commands/commandexecutor.h"
#include "deploy/installsetentry.h"

#include <QString>
#include <QStringList>

class CHighSecurityOfflineDeployCommandExecutor : public CCommandExecutor
{
public:
    // The install set is refused whole above these: its text goes to the log
    // when no entry is accepted, and every entry costs a copy and a wait.
    static constexpr qint64 kMaxInstallSetBytes = 4 * 1024 * 1024;
    static constexpr int kMaxEntries = 1000;
    // The whole of one component's installation.
    static constexpr int kInstallLimitMs = 3600000;
    // The package copy's budget from the start of the run.
    static constexpr int kCopyLimitMs = 7200000;

    CHighSecurityOfflineDeployCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface,
                                              bool zephranMode);
    ~CHighSecurityOfflineDeployCommandExecutor() override;

    // Only in the offline mode.
    bool isCommandAllowed() override;

    // The accepted entries of the install set at path, appended in file
    // order; nothing for a file that cannot be read (a link, no regular
    // file, larger than kMaxInstallSetBytes), or that holds no object with a
    // "Sequence" of records.
    // Writes no log record. A "Sequence" element that holds an array of
    // numbers throws the record model's runtime error.
    static void readInstallSet(const QString& path, InstallSetEntries& entries);
    // A file name from the set that may be copied and installed: a plain
    // file name with no wildcard, matched literally.
    static bool isUsableFileName(const QString& name);

protected:
    // 0 when every accepted entry's package arrived and installed; 1 for
    // every failure and for a run in which some component did not.
    int execute() override;

private:
    // The install set's text, read once within its bound; false with why.
    static bool readInstallSetText(const QString& path, QString& text, QString* why);
    // The accepted entries of an install set's text, appended.
    static void parseInstallSet(const QString& text, InstallSetEntries& entries);
    // The install set at path read, with its refusals logged: false when
    // it cannot be read or names no accepted entry, or too many.
    static bool readAcceptedEntries(const QString& path, InstallSetEntries& entries);
    // Records the component, installs it from the staging directory; false
    // when the installation failed.
    bool deployComponent(const QString& fileName, const QStringList& parameters);
    // The staging directory checked and emptied; false when refused.
    static bool prepareStagingDirectory();

    bool m_zephranMode;
};
