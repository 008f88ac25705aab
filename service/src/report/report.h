// CReport: the agent's status report. A block of settings lines (who drives
// the updates, the task status, the baseline, the mode, the schedule, the
// advice for the user, the controller's security settings) and, by the
// request status, the inventory of the last staging or deployment. It goes
// to the console or into a text file, and only reads: pages through the
// namespace interface, the security settings through the adapter, texts
// from the message registries.
//
// Every value comes from the controller or a baseline and is printed with
// its control characters made visible, so none can move the cursor, clear
// the screen or split a line.
//
// report.cpp: output, the settings block and the advice;
// inventoryreport.cpp: the inventory.
#pragma once

#include "orv/chintent.h"

#include <QFile>
#include <QString>
#include <QStringList>

class CKOXAdapter;
class CKOXInterface;

class CReport
{
public:
    // The largest engine registry that is read, in bytes.
    static constexpr qint64 kMaxEngineRegistryBytes = 4 * 1024 * 1024;

    // With toFile the file is opened (and emptied) now; when that fails the
    // report is still made and every line is dropped.
    CReport(CKOXInterface* koxInterface, CKOXAdapter* adapter, const QString& filePath, bool toFile);
    ~CReport();
    CReport(const CReport&) = delete;
    CReport& operator=(const CReport&) = delete;

    // The whole report. Every setting is read before the first line, so a
    // runtime error of a page read leaves nothing written; one of the
    // inventory leaves the settings block.
    void generate(bool zephranMode);

    // One "label: value" line: the label filled with "." and the value with
    // blanks to 40 characters each (longer texts stay whole), the value's
    // control characters made visible. Every block of the status commands
    // is made of these.
    static QString fieldLine(const QString& label, const QString& value);
    // The text with each control character (U+0000-U+001F, U+007F-U+009F)
    // written as a visible escape: "\n", "\t", "\r", "\x1b", "\u009b".
    static QString visible(const QString& text);
    // "Bios:%1; LocalStorage:%2; " of a task list: the state of the last
    // BIOS and STORAGE task (any case), N/A for an empty one. The states
    // themselves go to bios and storage when given.
    static QString biosAndStorageStatus(const HIntentList& tasks, QString* bios = nullptr, QString* storage = nullptr);

private:
    // report.cpp
    void writeLine(const QString& line);
    void printField(const QString& label);
    void printValue(const QString& label, const QString& value);
    void initFields();
    void collectSettings(bool zephranMode);
    void collectSchedule(const HSharedPtr& schedule);
    void collectCurrentOperationStatus(const HIntentList& messages);
    void collectSecuritySettings();
    void printSettingsBlock();
    QString getUserActionNeeded(bool zephranMode);
    QString getFailureAdvice(const HIntentList& messages);
    QString getMessageResolution(const QString& messageName, bool withMessage, bool fromEngineRegistry);
    // The registry's text, or empty (logged) when it may not or cannot be read.
    QString registryText(const QString& path, bool fromEngineRegistry);
    QString fieldText(const QString& label) const;

    // inventoryreport.cpp
    bool readResultCounts(bool afterDeploy);
    void printInventoryReport(bool afterDeploy);
    static void splitComponentsByType(const HIntentList& components, HIntentList& softwareAndDrivers,
                                      HIntentList& firmware);
    void printComponentSection(const QString& title, const HIntentList& components, bool afterDeploy);
    void printFailedDependencies(const HIntentList& components);

    CKOXInterface* m_interface;
    CKOXAdapter* m_adapter;
    HSharedPtr m_fields;
    HSharedPtr m_counts;
    QString m_requestStatus;
    QString m_filePath;
    bool m_toFile;
    QFile m_file;
    // The inventory page as readResultCounts read it.
    CHIntent m_inventory;
};
