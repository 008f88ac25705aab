// CSetCommandExecutor: SET, and the inner step through which both imports
// apply a settings file. Each parameter passes its key's gate (request
// state, requestor, mode), its handler changes a copy of the zqorv or the
// Settings page and reports, the changed pages are written back, and a run
// whose writes succeeded ends with the settings backup. A failed write puts
// back what this run wrote before it: nothing of a failed run stays.
//
// setcommandexecutor.cpp: the run, the gates and the write phase;
// setcommandexecutorhandlers.cpp: the key handlers.
#pragma once

#include "commands/commandexecutor.h"
#include "pages/zqtoolsns.h"
#include "pages/zqtoolssettingsns.h"

#include <QString>

class CSetCommandExecutor : public CCommandExecutor
{
public:
    // The register and deregister steps are held, never run. isRedfish:
    // the controller serves the Redfish tree (the queue flag needs it).
    CSetCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface, const HIntentList& parameters,
                        CCommandExecutorSharedPtr registerExecutor, CCommandExecutorSharedPtr deregisterExecutor,
                        CCommandExecutorSharedPtr backupExecutor, const QString& applicationFilePath, bool importMode,
                        bool isRedfish);
    ~CSetCommandExecutor() override;

    void setParameterList(HIntentList parameters) override;
    // Always: each key has its own gate (isSetAllowed).
    bool isCommandAllowed() override;

    bool isSetAllowed(int keyIndex, const QString& value);
    bool isModeChangeAllowed(const QString& newMode);
    bool isValidBaselineUri(int keyIndex, const QString& value) const;
    bool setMode(const QString& value, CZQToolsNS& page, QString& text);

    const CCommandExecutorSharedPtr& registerExecutor() const { return m_registerExecutor; }
    const CCommandExecutorSharedPtr& deregisterExecutor() const { return m_deregisterExecutor; }
    const CCommandExecutorSharedPtr& backupExecutor() const { return m_backupExecutor; }
    bool importMode() const { return m_importMode; }

    // setcommandexecutorhandlers.cpp
    bool setPollingInterval(int value, CZQToolsNS& page, QString& text);
    bool setStagingDirectory(const QString& oldDirectory, const QString& newDirectory, CZQToolsNS& page, QString& text,
                             bool& moved);
    bool setForceOptions(const QString& value, CZQToolsSettingsNS& page, QString& text);
    bool setOptionalComponents(const QString& value, CZQToolsSettingsNS& page, QString& text);
    bool setRebootOptions(const QString& action, const QString& message, int delay, CZQToolsSettingsNS& page,
                          QString& text);
    bool setUriBaseline(const QString& value, CZQToolsSettingsNS& page, QString& text, bool& baselineChanged,
                        bool followUp);
    bool setEnableVmoQueuedUpdates(const QString& value, CZQToolsSettingsNS& page, QString& text);
    bool setRebootAllowed(const QString& value, CZQToolsSettingsNS& page, QString& text);
    bool setStageRetryCount(int value, CZQToolsSettingsNS& page, QString& text);

protected:
    // 0; 14 a key refused by its gate, or every key given refused by its
    // handler with none taken; 15 an invalid baseline URI; or the result of
    // a failed page write. A later successful write replaces a refusal's
    // code.
    int execute() override;

private:
    // One run's state.
    struct Run;

    void applyParameter(const HSharedPtr& parameter, Run& run);
    // The key's handler; true when its page copy changed.
    bool dispatch(int keyIndex, const QString& value, Run& run);
    // The key's handler leaves its page as it is without a refusal: the
    // mode already set, a page without a staging directory, the controller
    // credentials (the driver's).
    bool takesNothing(int keyIndex, const QString& value, const Run& run) const;
    int writePages(Run& run);
    // After a failed write: the pages this run wrote put back as they were.
    void putBack(const Run& run, bool settingsWritten);
    void removeOldStagingDirectory(const QString& directory);

    // setcommandexecutorhandlers.cpp: the one-member handlers
    bool setFlag(const QString& value, CHIntent& page, const QString& member, const char* reportName, QString& text);
    bool setChoices(const QString& value, CZQToolsSettingsNS& page, bool force, QString& text);
    bool setInternal(int keyIndex, const QString& value, CZQToolsNS& main, CZQToolsSettingsNS& settings);

    HIntentList m_parameters;
    CCommandExecutorSharedPtr m_registerExecutor;
    CCommandExecutorSharedPtr m_deregisterExecutor;
    CCommandExecutorSharedPtr m_backupExecutor;
    QString m_applicationFilePath;
    bool m_importMode;
    bool m_isRedfish;
    bool m_selfUpdateRestore = false;
};
