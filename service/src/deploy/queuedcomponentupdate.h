// CQueuedComponentUpdate: the queued update of one component: the download
// into the staging directory and its check, the agent's own package against
// the installed one, the component's configuration file, the installation
// through CInstall and the outcome in the item's body. The bookkeeping of a
// self-update that finished under the new agent is here too.
#pragma once

#include "orv/chintent.h"

#include <QString>
#include <QStringList>

#include <memory>

class CCommandExecutor;
class CInstall;
class CKOXInterface;
class CQueuedRunState;
class CVMOUpdateTask;

class CQueuedComponentUpdate
{
public:
    // The most bytes of an installer's log that go into "ResultLog".
    static constexpr int kResultLogLimit = 2048;

    // command prints and logs for the run; returnCodeText is the internal
    // queued update's code of the self-update that finished.
    CQueuedComponentUpdate(CCommandExecutor& command, CKOXInterface* koxInterface, CVMOUpdateTask& updateTask,
                           CQueuedRunState& run, QString returnCodeText);
    ~CQueuedComponentUpdate();
    CQueuedComponentUpdate(const CQueuedComponentUpdate&) = delete;
    CQueuedComponentUpdate& operator=(const CQueuedComponentUpdate&) = delete;

    // The staging directory of the walk, read at its start.
    void setStagingDirectory(const QString& directory) { m_stagingDirectory = directory; }
    // The item's component downloaded, checked and installed, its outcome in
    // the run's body: the installer's code, 93 for a refusal, 1 when the
    // stop or a record that could not be saved left it uninstalled.
    int downloadAndDeployComponent(const HSharedPtr& item, int timeLimitMs);
    bool isSelfUpdate();
    // The outcome of the self-update that finished, from returnCodeText and
    // the component log, in a fresh body.
    int updateTaskItemAfterInstall(const HSharedPtr& item);
    static void resultStateForCode(int code, QString& state);
    // At most kResultLogLimit bytes of UTF-8, cut on a character boundary
    // and before the first NUL.
    static QString truncateResultLog(const QString& text);
    bool isVersionHigher(const QString& available, const QString& installed, int installedBuild,
                         const QString& location, const QString& fileName);
    bool isNewerOwnBuildAvailable(QString location, QString fileName, int installedBuild);
    bool writeComponentConfiguration(const HSharedPtr& configuration);
    // The agent's installed package (esxcli software vib get -n orv):
    // false when its answer cannot be read.
    bool readInstalledOwnVersion(QString& version, int& build);
    // The text of a package tool answer's "Version:" line split at "-";
    // false without one.
    static bool parseVersionLine(const QString& output, QString& version, int& build);

    const QString& returnCodeText() const { return m_returnCodeText; }

private:
    int refuseComponent(const QString& messageId);
    void setOutcome(const QString& state, const QString& resultLog, const QString& messageId);
    // The component's file into the staging directory and checked: 0, or
    // 93 with the refusal in the body.
    int downloadInto(const HSharedPtr& component, const QString& fileName);
    bool checkDownload(const HSharedPtr& component, const QString& path);
    void applyConfiguration(const QString& encoded);
    int deployOwnPackage(const HSharedPtr& component, const QString& fileName, bool& install);
    // The record's "installing" saved; false (nothing is installed) when it
    // could not be.
    bool recordInstalling(const QString& fileName);
    // The package tool's build of the bundle inside the download.
    bool isNewerBundle(QString location, QString fileName, int installedBuild);
    void say(const QString& text, int severity = 0, int destination = 0);

    CCommandExecutor& m_command;
    CKOXInterface* m_interface;
    CVMOUpdateTask& m_updateTask;
    CQueuedRunState& m_run;
    QString m_returnCodeText;
    std::unique_ptr<CInstall> m_install;
    QString m_stagingDirectory;
};
