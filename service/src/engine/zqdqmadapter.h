// CZQDQMAdapter: the program's access to the update engine that a baseline
// brings into the staging directory. An adapter lives for one operation;
// the class operations below serve callers that need no adapter of their
// own (the offline log upload among them).
#pragma once

#include "orv/chintent.h"

#include <QString>
#include <QStringList>
#include <QTime>

#include <functional>

class CKOXAdapter;
class CKOXInterface;

class CZQDQMAdapter
{
public:
    // The result classes of an engine run, from the engine's exit status.
    enum RunResult : int {
        // Not started, not ended in time, ended by a signal, or a status
        // the engine does not give.
        kRunNotRecognised = 1,
        kRunSuccess = 2,
        kRunSuccessRebootRequired = 3,
        kRunUpToDate = 4,
        kRunGeneralFailure = 5,
        kRunBadParameter = 6,
        kRunFailedToRunComponent = 7,
    };

    // Both pointers are the process's own and outlive the adapter.
    CZQDQMAdapter(const QString& reportDirectory, const QString& sourcePath, CKOXInterface* koxInterface,
                  CKOXAdapter* koxAdapter, bool offlineMode, bool debranded);
    ~CZQDQMAdapter();
    CZQDQMAdapter(const CZQDQMAdapter&) = delete;
    CZQDQMAdapter& operator=(const CZQDQMAdapter&) = delete;

    // The engine's log folder, and its install-details report in it.
    static QString getDqmLogDirectory(bool debranded);
    static QString getInstallDetailsFilePath(bool debranded);

    // --- zqdqmadapterfiles.cpp: the staged engine's files and version, the bundle file ---
    // True when the install-details report is there still after the removal.
    static bool removeInstallDetailsFile(bool debranded);
    // The first "bp*.xml" of the folder (by name, any case) into bundleFile;
    // false, and bundleFile unchanged, when there is none.
    static bool findBundleXmlFile(const QString& folder, QString& bundleFile);
    static bool isBundleXmlMissing(const QString& folder);
    // 0 with the baseline's version (and revision) from its bundle file; 1,
    // version unchanged, when the file is missing or holds none.
    static int readBundleVersion(const QString& folder, QString& version);
    // Removes the engine's database journal files ("*.pdb-wal", "*.pdb-shm")
    // in the tree below the folder, never through a link, and only when the
    // folder is a real one that passes the safe-directory check. The result
    // of the last removal or sub-folder; false for a tree without either.
    static bool removeDatabaseJournalFiles(const QString& folder);
    // The engine's temporary folder "/tmp/ZQDQM/".
    static bool getDqmDatabasePaths(QString& engineTempFolder);
    // Runs the staged engine for its version and checks it: 0 usable; 45,
    // or 98 for the debranded engine, when it did not run (or may not run
    // from where it lies); 48 below 7.4 or unreadable; 105 below 8.1 while
    // the controller is in a higher security state.
    int getDqmVersion();
    // The major and minor number that getDqmVersion read; empty before.
    QString dqmVersion() const;
    bool checkDqmVersionForSecurityState();
    // True when a file of the engine is missing from the staging directory.
    bool compareZQDQMFiles();

    // --- zqdqmadapterinput.cpp: the engine's input file and arguments ---
    // The plain content of the input file of the operation ("Stage",
    // "Deploy" or "Verify") from its DEBUGLOGDIR line on; the credentials
    // block only for an engine of 8.1 or later. Null when a value would add
    // lines of its own (it holds a line break): the run must not go on.
    QString prepareInputFileContents(const QString& operation);
    // With a TPM enabled and present: the argument, or (engine 7.5) the
    // first line of the input text, that lets the engine pass it.
    void addTpmBypassOption(QStringList& arguments, QString& inputText);
    // The operation's argument, "-inputfileenc" and the input file.
    void addOperationArguments(QStringList& arguments, const QString& inputFile, const QString& operation);
    // The content encrypted with a new session key into a new file of mode
    // 0600 at filePath, and the key as text; 0, or the failing step's code.
    int encryptInputFile(const QString& content, const QString& filePath, QString& key);

    // --- zqdqmadapterruns.cpp: the engine's runs ---
    // One run of the staged engine with the input on its standard input,
    // waited for on the process's clock and killed with its whole tree at
    // the limit; a result class. A limit of 0 or less starts nothing.
    int runZQDQM(const QStringList& arguments, int timeout, const QString& input, const QString& engineRoot);
    int validateCommandResponse(int exitStatus);
    // The staging dry run, its combined report read into the arguments.
    int stage(HIntentList& needsInstall, bool& agentPackageFound, QString& agentPackageFile, int timeout);
    // The deployment: 6 hours at most, 1 hour in the offline mode.
    int install();
    // The verification dry run: 0 when nothing is left to install, 73 when
    // something is, otherwise a result class.
    int verify(HIntentList& components);
    // 1 when an execution-details file could not be removed, else 0.
    static int removeExecutionDetailsFiles();
    // Called with the engine's pid once it has started and with 0 when its
    // run ended, on the caller's thread.
    void setEnginePidHook(std::function<void(qint64)> hook);

    // --- zqdqmadapterreports.cpp: the combined report and the execution details ---
    // 0 when exactly one combined report was found and parsed; 1 when none,
    // several or an unreadable one. needsInstall always starts empty.
    int readCombinedReport(HIntentList& needsInstall, bool& agentPackageFound, QString& agentPackageFile,
                           bool& needsInstallEmpty, bool verifyMode);
    // The error code of the newest execution-details file; empty when none
    // is known.
    static QString readExecutionDetails();

    bool hasFailedDependencies() const;
    bool hasOmittedComponents() const;
    HIntentList getFailedDependencyComponents() const;
    HIntentList getSignatureFailedComponents() const;
    QStringList getPendingComponentFiles() const;

    // --- zqdqmadapterinventory.cpp: the dry run's inventory ---
    // 0, or 79 when a failed-dependency component failed the engine's
    // signature check; writes the members into the given record.
    int getInventoryResults(CHIntent& systemInventory);
    // One entry per component; the counts start at 0, the reboot flag is
    // only ever set. False only for a null component: a missing element
    // reads as an empty text and blocks nothing.
    bool parseInventoryComponent(const HIntentList& components, HIntentList& entries, int& softwareAndDriverCount,
                                 int& firmwareCount, bool& rebootRequired);
    // 0 when every inventoried component is staged or ignored, 1 otherwise.
    int compareComponents(const CHIntent& systemInventory, const QStringList& ignoredFiles);

    // --- zqdqmadapterdeploy.cpp: the deployment's and the activation's results ---
    // 1 when the install-details report is missing or unreadable (record
    // unchanged); else the result class of its NodeReturnCode.
    int updateDeployResults(CHIntent& systemInventory);
    // The report already read: what updateDeployResults does with it.
    // Whether the deployment was direct and the agent's own package name
    // are asked only when the report has component results.
    static int applyInstallDetails(const CHIntent& report, const QString& reportPath, CHIntent& systemInventory,
                                   const std::function<bool()>& isDirectDeploy,
                                   const std::function<QString()>& agentPackageName);
    // 0, or 1 when a deployment after staging finds no inventory entries.
    static int makeComponentDeployResult(const HIntentList& results, CHIntent& systemInventory, bool directDeploy,
                                         const std::function<QString()>& agentPackageName);
    // 0 when the inventory was updated, 1 otherwise.
    int updateActivationResults(CHIntent& systemInventory, bool activateAll);

    // The engine staged in the folder is the debranded one: its build file
    // names a version above 799.
    static bool isDebrandedDqm(const QString& stagingDirectory);

    // Runs the engine's log collection script (the staged copy when asked
    // and present, else the agent's own beside the executable), renames the
    // archive it names to prefix + "_" + name in the script's folder and
    // sets archivePath to it; with copyToArchiveFolder also copies the
    // prefix's .tar.gz archives into the agent's "logs" folder and keeps
    // the newest six there. False when no script ran to its end or its
    // output names no archive; archivePath is then unchanged.
    static bool gatherlogs(const QString& prefix, bool useStagedScript, bool copyToArchiveFolder,
                           const QString& stagingDirectory, QString& archivePath, bool agentLogs, bool debugLogFolder);
    // The offline log upload: the logs gathered with the agent's own and
    // the debug folder, named for stateText, then the archive handed to
    // CKOXInterface::uploadOfflineLogs; its result, or 1 when nothing was
    // gathered.
    static int gatherOfflineLogs(CKOXInterface& koxInterface, const QString& stagingDirectory,
                                 const QString& stateText);

private:
    // The two filters of readCombinedReport; both always give 1.
    int skipOlderOrvComponent(HIntentList& components);
    int excludeSataDriverComponents(bool& needsInstallEmpty);

    // The engine program in the staging directory's "x64" folder.
    QString engineProgramPath() const;
    // False, logged, when the engine lies where others could have changed it.
    bool engineMayRun() const;
    QString inputFilePath(const QString& name) const;
    // The input file of the operation written encrypted (the earlier one
    // removed first) and the run's arguments; false when nothing may run.
    bool prepareRun(const QString& operation, const QString& inputFile, bool withTpmStep, QStringList& arguments,
                    QString& key);
    void removeEarlierCombinedReports();

    QString m_sourcePath;
    QString m_reportDirectory;
    QString m_dqmVersion;
    QStringList m_pendingComponentFiles;
    CKOXInterface* m_koxInterface;
    // The controller's security state, its TPM and the credentials for the
    // engine's input file.
    CKOXAdapter* m_koxAdapter;
    // Never set: the trace lines print it, empty.
    QTime m_startTime;
    HIntentList m_needsInstallComponents;
    HIntentList m_failedDependencyComponents;
    HIntentList m_signatureFailedComponents;
    bool m_hasFailedDependencies;
    bool m_hasOmittedComponents;
    bool m_offlineMode;
    bool m_isDebranded;
    QStringList m_engineFiles;
    std::function<void(qint64)> m_enginePidHook;
};
