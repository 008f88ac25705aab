// CDqmGranularUpdate: the update engine's progress watcher, the program's
// one second thread. While one engine run lasts it looks at the engine's
// newest execution-details file every 10 seconds on the process's clock and
// publishes each change of the baseline's or the node's status as an
// additional message (CKOXInterface::addAdditionalMessage). A file that
// existed before the run is never watched; once chosen, the watched file
// stays the same.
#pragma once

#include "orv/chintent.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

class CKOXInterface;

class CDqmGranularUpdate : public QThread
{
    Q_OBJECT

public:
    // What the watcher saw last.
    struct Statuses {
        QString lastBaselineStatus;
        // After any rewrite of its last part.
        QString lastNodeStatus;
        QString lastNodeArgs;
    };
    // One message to publish; the arguments are split at commas.
    struct Publication {
        QString messageId;
        QString arguments;
    };

    // filesBeforeRun: names of the execution-details files that existed
    // before the run. The interface is the process's and outlives the thread.
    CDqmGranularUpdate(const QStringList& filesBeforeRun, CKOXInterface* koxInterface);
    ~CDqmGranularUpdate() override;
    CDqmGranularUpdate(const CDqmGranularUpdate&) = delete;
    CDqmGranularUpdate& operator=(const CDqmGranularUpdate&) = delete;

    // From the main thread: the thread makes its last pass at the end of its
    // current wait and ends.
    void stop();
    // True once run() has made its last pass; everything the thread did is
    // then seen by the caller.
    bool hasEnded() const;
    // Processor time the thread used, in milliseconds, once it has ended.
    qint64 processorTimeMs() const;

    // The parse step of one read of the file: the messages that the record
    // calls for, given what was seen last (updated). A node change hides the
    // baseline's on that pass (and the baseline's status counts as seen, so
    // the same file read again publishes nothing); a node's
    // "...DeploymentCompleted" with new arguments is published as
    // "...ComponentDeploymentInProgress".
    static QList<Publication> parseStatuses(const CHIntent& record, Statuses& last);

protected:
    void run() override;

private:
    QString findNewestDetailsFile() const;
    // The watched file, when it changed since the last parse.
    void parseIfChanged();
    void parseDetailsFile();
    static bool parseNodeStatus(const CHIntent& record, Statuses& last, QList<Publication>& publications);
    static bool parseBaselineStatus(const CHIntent& record, Statuses& last, QList<Publication>& publications);

    QString m_currentFile;
    std::atomic<bool> m_stopRequested{false};
    Statuses m_statuses;
    QStringList m_filesBeforeRun;
    CKOXInterface* m_koxInterface;
    QDateTime m_lastParse;
    std::atomic<bool> m_ended{false};
    std::atomic<qint64> m_processorTimeMs{0};
};
