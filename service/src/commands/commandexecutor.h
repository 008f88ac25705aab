// CCommandExecutor: what every command's executor shares: the service-mode
// and silent flags, the namespace interface, the one printing rule, and the
// status services through which the staging, deployment and verification
// commands publish their progress on the agent's "Settings" page and the
// management product's page.
#pragma once

#include "orv/chintent.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CKOXInterface;

class CCommandExecutor
{
public:
    // The number of entries of every "AdditionalMessageIDs" list written.
    static constexpr int kAdditionalMessageSlots = 10;
    // A command refused by its own state check (register, stop, a
    // certificate the controller is too old for).
    static constexpr int kNotAllowed = 14;
    // A success whose state the controller did not take.
    static constexpr int kStateNotPublished = 1;

    CCommandExecutor(bool serviceMode, bool silent, CKOXInterface* koxInterface);
    virtual ~CCommandExecutor();
    CCommandExecutor(const CCommandExecutor&) = delete;
    CCommandExecutor& operator=(const CCommandExecutor&) = delete;

    // The one way to run a command: its admission, then execute(); a
    // refusal gives onRefused()'s code and never reaches execute().
    int run();
    // Executors take their parameters through their constructors; only the
    // set executor replaces this.
    virtual void setParameterList(HIntentList parameters);
    // Severity 0 information (logged with destination), 1 error, 2 warning
    // (both logged with destination 0); any other is printed only. Printed
    // unless in service mode or silent; an empty message does nothing.
    virtual void printAndLog(const QString& message, bool simplify, bool newline, int severity, int destination);
    // The command's admission rule, which prints why it says no. The base
    // has none: it throws, so that every executor states its own.
    virtual bool isCommandAllowed();

    // commandexecutorstatus.cpp
    // One progress message replaces the additional messages of Settings.
    void updateGranularStatus(int code, const QString& argumentText, bool splitArguments);
    // The ten "AdditionalMessageIDs" entries: the controller's last error
    // id, the engine's id, then one per code while slots last, then empty.
    static HIntentList buildAdditionalMessageIds(const QList<int>& codes, const QList<QStringList>& argumentLists,
                                                 const QString& engineMessageId);
    // Publishes state, message and additional messages and synchronises
    // the management product's page. When the state could not be written:
    // a failure code unchanged, a success kStateNotPublished; else the
    // synchronisation's result.
    int setStateAndMessage(QString state, int code, QList<int> additionalCodes, bool skipActivatedDependencyCheck,
                           QList<QStringList> additionalArguments, QString engineMessageId);
    // Additional messages only; 1 for none or a failed write.
    int setAdditionalMessage(QList<int> codes);
    // An audit record of a service command's outcome (syslog and the
    // controller's blackbox), when the process has its logger.
    static void auditOutcome(const QString& message);
    // One of two messages printed and logged at information level; 0 when
    // it succeeded, else 1.
    int reportOutcome(bool succeeded, const QString& success, const QString& failure);

    bool serviceMode() const { return m_serviceMode; }
    bool silent() const { return m_silent; }
    CKOXInterface* koxInterface() const { return m_koxInterface; }

protected:
    // The command once admitted: 0 or MessageCode::kSuccess mean success;
    // anything else is a result code.
    virtual int execute() = 0;
    // What a refused admission publishes and returns; the base returns 1.
    virtual int onRefused();
    // A deployment's refusal: while an engine service runs,
    // kDqmRunningInstanceFound published and returned (1 when that write
    // fails); otherwise code.
    int refusedUnlessEngineRuns(int code);

    bool m_serviceMode;
    bool m_silent;
    CKOXInterface* m_koxInterface;

private:
    // syncStateWithTR(false, false) with its result reported.
    int syncWithManagementProduct();
    // The "ComponentFileName" values of the inventory's failed dependencies
    // when it reports some; false when it does not.
    bool failedDependencies(QStringList& components);
};

typedef QSharedPointer<CCommandExecutor> CCommandExecutorSharedPtr;
