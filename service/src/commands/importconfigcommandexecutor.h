// CImportConfigCommandExecutor: IMPORTCONFIG, and the import of the settings
// backups: reads a settings file with the one reader and applies it through
// its inner set executor; with "importeverything", or during a self-update,
// it also restores the SystemInventory page from the staging directory.
#pragma once

#include "commands/commandexecutor.h"
#include "commands/settingsfile.h"
#include "pages/zqtoolssysteminventoryns.h"

class CImportConfigCommandExecutor : public CCommandExecutor
{
public:
    // A bound on the exported inventory file: a few hundred components make
    // well under a MiB.
    static constexpr qint64 kMaxInventoryBytes = 8 * 1024 * 1024;
    // The file was applied but for values that read as comments (a reboot
    // message "#1"): the command fails, a backup's restore goes on.
    static constexpr int kValuesSkipped = 2;

    CImportConfigCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface,
                                 const HIntentList& parameters, CCommandExecutorSharedPtr setExecutor,
                                 bool importEverything, bool zephranMode);
    ~CImportConfigCommandExecutor() override;

    bool isCommandAllowed() override;

    // The reader, key lookup and value check (SettingsFile), silent when
    // this executor is.
    bool readConfigFile(const QString& fileName, HIntentList& parameters,
                        QList<SettingsFile::SkippedValue>* skipped = nullptr);
    bool getParameterIndex(const QString& key, int& keyIndex) const;
    bool validateParameter(int keyIndex, QString& value) const;
    // The parameters handed to the set executor and run, the outcome
    // printed through reporter; the set executor's result (kValuesSkipped
    // for its 0 when the reader skipped values).
    static int applySettings(CCommandExecutor& reporter, CCommandExecutor& setExecutor, const HIntentList& parameters,
                             bool valuesSkipped = false);
    // 0 when the inventory file that the export left in the staging
    // directory was read into record; 1 otherwise (logged).
    int importSystemInventory(CZQToolsSystemInventoryNS& record);

    const CCommandExecutorSharedPtr& setExecutor() const { return m_setExecutor; }
    bool importEverything() const { return m_importEverything; }
    bool zephranMode() const { return m_zephranMode; }

protected:
    // 1 when refused, when the file is missing or is no settings file;
    // otherwise the set executor's result, or kValuesSkipped in place of
    // its 0.
    int execute() override;

private:
    QString fileName() const;
    void restoreSystemInventory();

    HIntentList m_parameters;
    CCommandExecutorSharedPtr m_setExecutor;
    bool m_importEverything;
    bool m_zephranMode;
};
