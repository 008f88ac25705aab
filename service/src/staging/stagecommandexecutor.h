// CStageCommandExecutor: STAGE, and the stage step of the deploys on the
// update engine's path. One execute() mounts the baseline image, copies and
// checks the engine, chooses and copies the components that apply to this
// server, runs the engine's dry run and publishes the outcome on the
// agent's Settings page with the run's system inventory. A failed run
// leaves its state published and the staging directory empty.
//
// stagecommandexecutor.cpp: the frame of the run, its admission and the
// publication of an outcome (setStageStatus).
// stagecommandexecutorimage.cpp: the image, its layout and its release.
// stagecommandexecutorengine.cpp: the engine's files, their copy and checks.
// stagecommandexecutorcomponents.cpp: the components, the dry run and the
// inventory.
// stagecommandexecutorcopy.cpp: the component copies and the disk checks.
// stagecommandexecutororv.cpp: the package database's applicable components
// and the agent's own package.
#pragma once

#include "commands/commandexecutor.h"
#include "media/securityutility.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CClearStagingDirectoryCommandExecutor;
class CKOXAdapter;

class CStageCommandExecutor : public CCommandExecutor
{
public:
    // The stage's budget, from the restart of g_stagingTimer.
    static constexpr qint64 kBudgetMs = 7200000;
    // The least budget the dry run starts with.
    static constexpr qint64 kDryRunReserveMs = 300000;

    // The adapter and interface are the process's; the clearing step and the
    // security utility are shared with the creator.
    CStageCommandExecutor(bool serviceMode, bool silent, CKOXAdapter* adapter, CKOXInterface* koxInterface,
                          QSharedPointer<CClearStagingDirectoryCommandExecutor> clearStaging,
                          CSecurityUtilitySharedPtr securityUtility, bool zephranMode, bool taskQueueMode);
    ~CStageCommandExecutor() override;

    // The operation mode fits the environment, the request may be staged and
    // no engine runs; always in the task-queue mode.
    bool isCommandAllowed() override;

    // The one way an outcome is published: a waiting schedule makes it
    // "Scheduled" (with "RetryStageAtScheduleTime" for a failure when the
    // schedule says so), a failure carries the dry run's failed-dependency
    // components. MessageCode::kNoAdditionalMessage as
    // additionalCode adds nothing. code when published,
    // else setStateAndMessage's result (nothing printed).
    int setStageStatus(QString& state, const QString& message, int code, bool activated, int additionalCode,
                       const QStringList& additionalArguments, const QString& engineMessage = QString());

    // --- stagecommandexecutorengine.cpp ---
    // True when the engine's files (and those of the filters in subfolders)
    // fit twice over with 1,000,000,000 bytes to spare, or when the free
    // space cannot be read; false with the bytes required.
    bool checkDiskSpaceForDqm(const QString& source, const QStringList& nameFilters, const QString& stagingDirectory,
                              quint64& required);
    // The engine, its 64-bit binaries, its hash lists and message catalogue
    // and, for the debranded engine, the controller tool and the host-channel
    // driver: everything the verification checks. 0; 1 when the engine or
    // its binaries were not copied (nothing published); otherwise the result
    // of the failure published here.
    int copyDqmFiles(const QString& source, const QString& stagingDirectory, bool debranded,
                     const QStringList& engineFiles, const QStringList& toolFiles);
    // The translation and dependency files: 0, or 1 (nothing published).
    int copyRemainingDqmFiles(const QString& source, const QString& stagingDirectory, const QStringList& languageFiles);

    // --- stagecommandexecutororv.cpp ---
    // The packages of the image's folder that the database names for this
    // server, and those it does not know, appended; 0, or 1 when the
    // database could not be read, CGlobal::kBaselinePackagesTimedOut when
    // its queries gave up (nothing appended either way).
    int getApplicableComponents(QStringList& applicable, const QString& databaseFile, const QString& packageFolder);
    // True when the file is the agent's own package and newer than the
    // installed agent; ownPackage is only ever set.
    bool getOrvComponentVersion(const QString& folder, const QString& fileName, bool& ownPackage);
    bool findOrvComponentFile(const HIntentList& components, const QString& folder, QString& ownName);
    // True when the agent's package stays; otherwise it goes from the
    // staging directory and the list, and "IsSelfUpdate" becomes false.
    bool removeOlderOrvComponents(bool& selfUpdate, QString& ownName, HIntentList& components,
                                  const QString& stagingDirectory, bool& keepOwnPackage);

    // --- stagecommandexecutorcopy.cpp ---
    // Before the dry run: the applicable packages (all, without a list;
    // with DirectDeploy the install set's), the bundle files and every
    // configuration folder. 33, or the result of the outcome published.
    int copyComponents(const QString& source, const QString& stagingDirectory, HIntentList& components,
                       const QStringList& applicable, bool directDeploy, bool debranded, bool& noComponents);
    // After the dry run: each listed component with its signature files and
    // configuration folder, then the bundle file. 0; 1 when they do not fit
    // (nothing copied); 44 when something was not copied.
    int stageComponents(HIntentList& components, const QString& stagingDirectory, const QString& source,
                        QString& ownName, bool& selfUpdate, bool& keepOwnPackage);
    // Every staged package, signature file and configuration folder that no
    // listed component owns removed; 0, or 1 when one could not be.
    int removeStagedComponents(const QString& stagingDirectory, const HIntentList& components);
    bool checkDiskSpaceForComponents(const QString& source, const QStringList& fileNames,
                                     const QString& stagingDirectory, quint64& required);
    bool checkDiskSpaceForList(const QString& source, const HIntentList& components, const QString& stagingDirectory);

    // X_conf for X.rpm (every ".rpm" gone, any case), Y.tsexe_conf for Y.tsexe.
    static QString configurationFolderOf(const QString& package);

    // A name from a page, the install set, a report or a database taken as a
    // file name of ours: one plain name without wildcard characters, so
    // that it matches itself alone. Otherwise logged with what it names.
    static bool isAcceptedName(const QString& name, const QString& what);

protected:
    // MessageCode::kSuccess for "Staged" and "Activated" (or a "Scheduled"
    // made of either); otherwise the result code, 1 in the task-queue mode.
    int execute() override;
    int onRefused() override;

private:
    struct Run;

    // stagecommandexecutor.cpp
    int runStage();
    int runWorkflow(Run& run);
    void collectLogs(const Run& run);
    // A failed stage leaves nothing that a deploy could take for staged.
    void clearAfterFailure();
    // "StageFailed" for a run that an exception ended after "Staging".
    void publishInterruptedStage();
    // 44 while the budget lasts, else 54 (logged), published.
    int publishCopyFailure(const QString& message, const QString& timeOutMessage);
    static qint64 elapsedMs();

    // stagecommandexecutorimage.cpp
    int stageImage(Run& run);
    int mountImage(Run& run);
    void findPackageFolder(Run& run);
    // 0, also when the database cannot be used; the published failure when
    // its queries gave up.
    int readPackageDatabase(Run& run);
    void releaseImage(Run& run, int result);
    // 0, or the published refusal (52) of a folder that is not ours.
    int checkStagingFolder(const QString& stagingDirectory);
    qint64 settingsInteger(const QString& member);

    // stagecommandexecutorengine.cpp
    int stageEngine(Run& run);

    // stagecommandexecutorcomponents.cpp
    int stageTheComponents(Run& run);
    int runDryRun(Run& run, HIntentList& components, bool& selfUpdate, QString& ownName, bool directDeploy);
    int finishDryRun(Run& run, HIntentList& components, bool selfUpdate, const QString& ownName, bool keepOwnPackage,
                     bool directDeploy);
    int publishActivated();
    int publishInventory(Run& run, int result, const QString& bundleVersion);
    int componentSignatureFailure();
    void removeFirstCopyLeftovers(const Run& run);

    // stagecommandexecutorcopy.cpp
    // copyFileWithRetry for a file of the image that is not a link (a link
    // is logged and refused).
    static bool copyFileFromImage(const QString& source, const QString& target, bool replace);
    // The install set's names (literal, once each in any case) and their
    // component records; 0, or the published 44 for a name not taken.
    int readInstallSet(QStringList& names, HIntentList& components);
    // The signature files (when asked) and every configuration folder of
    // the image; false when one did not copy.
    bool copyPackageCompanions(const QString& source, const QString& stagingDirectory, const QStringList& packages,
                               bool signatures);
    bool copySignatureFiles(const QString& source, const QString& stagingDirectory, const QStringList& packages);
    bool copyConfigurationFolder(const QString& source, const QString& stagingDirectory, const QString& folder);

    CKOXAdapter* m_adapter;
    QSharedPointer<CClearStagingDirectoryCommandExecutor> m_clearStaging;
    CSecurityUtilitySharedPtr m_securityUtility;
    bool m_zephranMode;
    bool m_taskQueueMode;
    bool m_hasFailedDependencies;
    HIntentList m_failedDependencyComponents;
};
