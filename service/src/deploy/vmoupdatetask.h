// CVMOUpdateTask: the controller's update task queue as the queued-update
// executor sees it. One task item and the component it points to are read
// into two records with fixed member names (the item's state and the
// component's activation and criticality as numbers); a component's file is
// downloaded from the repository; a task item is changed with PATCH. Every
// call goes through the adapter, which is not owned.
#pragma once

#include "orv/chintent.h"

#include <QString>
#include <QStringList>

class CKOXAdapter;

class CVMOUpdateTask
{
public:
    // Task item states: "Pending" 1 to "Exception" 5, any other text 0.
    enum : int { kStateUnknown = 0, kPending = 1, kInProgress = 2, kComplete = 3, kExpired = 4, kException = 5 };
    // Reads of a component that failed are tried this often, this far apart.
    static constexpr int kComponentAttempts = 5;
    static constexpr int kComponentRetryMs = 5000;

    explicit CVMOUpdateTask(CKOXAdapter* adapter);
    ~CVMOUpdateTask();
    CVMOUpdateTask(const CVMOUpdateTask&) = delete;
    CVMOUpdateTask& operator=(const CVMOUpdateTask&) = delete;

    // item is replaced by a new record first, whatever happens later. 0
    // when the item and, where it is read, its component were read; else
    // the failed read's code. The component is read only for an item the
    // agent carries out (agent-owned, Pending or InProgress): a finished
    // item costs its one GET. An empty uri gives 1 without a call.
    int parseTaskItem(const QString& uri, HSharedPtr& item);
    // Adds the component's members to record; 0, or the failed read's code
    // with record as it was.
    int parseComponent(const QString& uri, const HSharedPtr& record);
    // 1 without a call when either is empty; else the adapter's code.
    int downloadComponent(const QString& uri, const QString& path);
    // The body's members as one JSON object, PATCHed to uri.
    int updateTaskItem(const QString& uri, const HSharedPtr& body);

    // The copy rules without the GETs: the item's and the component's JSON
    // (as records) into their records. copyTaskItem leaves out "Component".
    static void copyTaskItem(const CHIntent& json, CHIntent& item);
    static void copyComponent(const CHIntent& json, CHIntent& component);
    // Whether the item's JSON is one the agent carries out, so that its
    // component is read.
    static bool needsComponent(const CHIntent& item);
    // The list names the agent: "RuntimeAgent" or "DQM/ORV", any case.
    static bool namesAgent(const QStringList& updatableBy);

    // The record's JSON for a log line: the component's "configuration"
    // (which may carry secrets) left out, credentials in URIs masked.
    static QString loggableText(const CHIntent& record);

    static int taskStateFromString(const QString& text);
    static QString taskStateToString(int state);
    // The conversions of CVMOInstallSetComponent.
    static int activatesFromString(const QString& text);
    static QString activatesToString(int value);
    static int criticalityFromString(const QString& text);
    static QString criticalityToString(int value);

private:
    CKOXAdapter* m_adapter;
    bool m_ownsAdapter;
};
