// CConfigureCommandExecutor: CONFIGURE, in the offline mode only. With a
// "stage" parameter it copies the signature files of the floppy image that
// the task settings name into the signature folder; otherwise it runs the
// requested BIOS and storage tasks of the task settings that are "Pending",
// in ascending "Order", stopping at the first failure. A task's program is
// read from the controller's blob store (whole or in numbered chunks),
// checked against the configure keys of the key directory, and run with
// python; its exit code becomes the task's state and result.
//
// configurecommandexecutor.cpp: admission, the walk, task states and the
// record of the running task.
// configurecommandexecutorfloppy.cpp: the floppy staging.
// configurecommandexecutortask.cpp: one task's program: blobs, join,
// signature, run and exit code.
#pragma once

#include "commands/commandexecutor.h"
#include "orv/chintent.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class CKOXAdapter;

class CConfigureCommandExecutor : public CCommandExecutor
{
public:
    // The program's run: 30 s to start are the process layer's, 75 minutes
    // to finish.
    static constexpr int kProgramLimitMs = 4500000;
    // The floppy: attempts and the pauses between them, and after an eject.
    static constexpr int kMountAttempts = 3;
    static constexpr int kMountRetryPauseMs = 60000;
    static constexpr int kEjectPauseMs = 15000;
    // The states updateTaskState writes: "Activated", "Running", "Failed".
    static constexpr int kStateActivated = 0;
    static constexpr int kStateRunning = 1;
    static constexpr int kStateFailed = 2;
    // The outcome of a step of a task's program (join, signature check):
    // compared by name, so a failure cannot read as success.
    enum class StepResult { Done, Failed };

    CConfigureCommandExecutor(bool serviceMode, bool silent, const HIntentList& parameters, CKOXInterface* koxInterface,
                              CKOXAdapter* adapter, bool offlineEnvironment, bool useTrTaskSettings);
    ~CConfigureCommandExecutor() override;

    // The offline mode and at least one request (BIOS, LOCALSTORAGE, STAGE).
    bool isCommandAllowed() override;

    // The result name of a program's exit code: the BIOS table for "BIOS"
    // (any case), the storage table otherwise.
    static QString mapExitCodeToResult(int exitCode, const QString& type);
    // The blob keys of the type's program in a namespace listing (one key
    // per line; a last line without its line break is cut off and left
    // out): the numbered chunks in the order of their numbers, or the bare
    // key alone when there are none. False, with the reason, for chunks
    // that are not numbered 1 to N without a gap.
    static bool programKeys(const QByteArray& listing, const QString& type, QStringList& keys, QString* why = nullptr);
    // The configure folder of the default staging directory, with its
    // trailing slash.
    static QString configureFolder();

    // configurecommandexecutortask.cpp
    // The blob read into folder + key (a file there before is removed
    // first): the path, or empty when the key is empty or the read failed.
    QString copyFromBlob(const QString& key, const QString& folder);
    // The files joined, in their order, into the type's program file
    // (removed first); a lone bare key is used as it is. Done when the
    // program file is ready.
    [[nodiscard]] StepResult aggregateBlobChunks(const QString& type, const QString& folder, const QStringList& files);

protected:
    // 0 on success; 1 for a refusal, an empty run order and a failed task.
    int execute() override;

private:
    // configurecommandexecutor.cpp
    int runTasks();
    int processTask(int index);
    void updateTaskState(int index, const QString& messageId, int state);
    QString taskPage() const;
    // A task this agent left "Running" when its process was killed, whose
    // program no longer runs, is failed; it never runs again.
    void failAbandonedTask();
    bool recordRunningTask(int index, const QString& program);
    static void forgetRunningTask();

    // configurecommandexecutorfloppy.cpp
    int stageSignatureFiles();
    QString getFloppyUri();
    int mountFloppyImage();
    // Inserts the task settings' image; inserted is set once it is in.
    QString getFloppyMountPoint(bool& inserted);
    int dismountFloppy();
    static bool copySignatureFiles(const QString& mountPoint);

    // configurecommandexecutortask.cpp
    int runConfigureTask(const HSharedPtr& properties, int index);
    // Done when the signature is good.
    [[nodiscard]] static StepResult verifyGpgSignatures(const QString& folder, const QString& programFile);
    // The namespace's listing; false when it could not be read.
    bool listNamespace(const QString& nameSpace, QByteArray& listing);
    int failTask(int index, const QString& result, bool print);

    CKOXInterface* m_interface;
    CKOXAdapter* m_adapter;
    bool m_offlineEnvironment;
    bool m_useTrTaskSettings;
    bool m_configureBios;
    bool m_configureLocalStorage;
    bool m_stageOnly;
    HIntentList m_parameters;
    HIntentList m_tasks;
};
