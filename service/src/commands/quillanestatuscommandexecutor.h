// CQuillaneStatusCommandExecutor: the STATUS command while the controller's
// task queue drives the updates. The status report's settings block, then an
// inventory block taken from the controller: the queue's ApplyUpdate tasks,
// each completed from the component repository entry of its file name, each
// collection read with one expanded GET. It only reads.
#pragma once

#include "commands/commandexecutor.h"

#include <QMap>
#include <QStringList>

class CKOXAdapter;

class CQuillaneStatusCommandExecutor : public CCommandExecutor
{
public:
    CQuillaneStatusCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface, bool zephranMode,
                                   bool serverSettings, CKOXAdapter* adapter);
    ~CQuillaneStatusCommandExecutor() override;

    // STATUS is allowed in every request state.
    bool isCommandAllowed() override;

    // Each false (logged, on standard error) when its collection cannot be
    // read or understood.
    bool getExpandedUpdateTask();
    bool getExpandedComponentInfo();
    void printInventoryReport();

    bool zephranMode() const { return m_zephranMode; }
    bool serverSettings() const { return m_serverSettings; }

protected:
    // 0; 1 when the queue or the repository cannot be read (said on
    // standard error, after the settings block; no inventory block).
    int execute() override;

private:
    // The collection of uri with "Members@odata.count" at least 1; false
    // with a message for an unreadable one, true with an empty list for an
    // empty one.
    bool readCollection(const QString& uri, const QString& what, HIntentList& members);

    CKOXInterface* m_namespaceInterface;
    bool m_zephranMode;
    bool m_serverSettings;
    CKOXAdapter* m_adapter;
    int m_queuedComponents = 0;
    int m_agentUpdatable = 0;
    int m_controllerUpdatable = 0;
    int m_firmwareInterfaceUpdatable = 0;
    int m_rebootRequired = 0;
    QMap<QString, HSharedPtr> m_components;
    QStringList m_fileNames;
};
