// CExportConfigCommandExecutor: writes the agent's settings as a settings
// file of "[<KEY>]" blocks (EXPORTCONFIG and the settings backups). With the
// internal-state block it also exports the system inventory page as JSON
// into the staging directory.
#pragma once

#include "commands/commandexecutor.h"
#include "commands/settingsfile.h"

class CExportConfigCommandExecutor : public CCommandExecutor
{
public:
    // The parameter list is copied; its first record may name the file
    // ("FILENAME").
    CExportConfigCommandExecutor(bool serviceMode, bool silent, bool isBackup, CKOXInterface* koxInterface,
                                 const HIntentList& parameters, bool exportEverything);
    ~CExportConfigCommandExecutor() override;

    bool isCommandAllowed() override;

    // The file without a FILENAME: beside the executable, named by the time.
    static QString defaultFileName();

protected:
    // 0 written, 1 the file cannot be created. A missing scalar member of
    // the pages throws the interface's error and touches no file.
    int execute() override;

private:
    // The FILENAME parameter's value; empty when there is none.
    QString namedFile() const;
    // The text up to its first NUL, 0600; false with `why` when refused.
    bool writeFile(const QString& file, const QString& text, QString& why) const;
    bool writesInternalState(bool isSelfUpdate) const;
    void appendInternalState(QList<SettingsFile::Block>& blocks, bool isSelfUpdate);
    // One block and, when listingName is given, its listing line.
    static void appendBlock(QList<SettingsFile::Block>& blocks, QString& listing, const QString& key,
                            const QString& value, const char* listingName);
    // A record member of Settings; null (logged) when missing.
    HSharedPtr settingsRecord(const QString& member);
    QString installationOptions();
    QString optionalComponents();
    void appendRebootOptions(QList<SettingsFile::Block>& blocks, QString& listing);
    int exportSystemInventory();

    bool m_isBackup;
    bool m_exportEverything;
    HIntentList m_parameters;
};
