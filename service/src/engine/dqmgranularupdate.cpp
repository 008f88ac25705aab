/*
 * A thread waits in steps of 10 seconds, first until the newest details file is one that was not
 * there before the run, then re-reading that file when its modification time moves forward. Each
 * read goes through parseStatuses, which compares the record with the statuses seen last, updates
 * them and returns the messages to publish. The stop request, the end flag and the processor time
 * are atomics shared with the main thread; the file, the statuses and the last parse time are used
 * by the running thread without a lock.
 */
#include "engine/dqmgranularupdate.h"

#include "engine/enginereportfields.h"
#include "orv/clock.h"
#include "orv/fixedpaths.h"
#include "orv/log.h"
#include "orv/updateengineconstants.h"
#include "resources/koxinterface.h"

#include <QDir>
#include <QFileInfo>

#include <exception>
#include <time.h>

namespace Fields = EngineReportFields;

namespace {

constexpr int64_t kPollMs = 10000;
const QString kDeploymentCompleted = QStringLiteral("DeploymentCompleted");
const QString kComponentDeploymentInProgress = QStringLiteral("ComponentDeploymentInProgress");
const QString kStatusCode = QStringLiteral("status_code");

// The status code under root/section/element; empty when a step is missing
// or is no single record (two "node" elements), or the code is empty.
QString statusCode(const CHIntent& record, const QString& section, const QString& element, HSharedPtr* found)
{
    // A step that is missing leaves a null entry, and found is set to that null too, so it does
    // not keep an older record.
    const HSharedPtr entry = record.getHIntentByPath({section, element});
    if (found)
        *found = entry;
    return entry ? Fields::text(*entry, kStatusCode) : QString();
}

// The clock counts the calling thread alone, so this has to run on the watcher's own thread before
// it ends. A reading of 2 s and 345678901 ns gives 2345; a failed reading gives 0.
qint64 threadProcessorTimeMs()
{
    timespec used{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used) != 0)
        return 0;
    return qint64(used.tv_sec) * 1000 + used.tv_nsec / 1000000;
}

}  // namespace

CDqmGranularUpdate::CDqmGranularUpdate(const QStringList& filesBeforeRun, CKOXInterface* koxInterface)
    : m_filesBeforeRun(filesBeforeRun), m_koxInterface(koxInterface)
{}

CDqmGranularUpdate::~CDqmGranularUpdate() = default;

void CDqmGranularUpdate::stop()
{
    // This does not wake the thread: the flag is looked at after the current sleep, so the end can
    // take up to one poll interval.
    m_stopRequested = true;
    ORV_LOG_INFO(QStringLiteral("Stopped File Watcher"));
}

bool CDqmGranularUpdate::hasEnded() const
{
    // Pairs with the release store at the end of run(): a caller that sees true also sees what the
    // thread wrote before it.
    return m_ended.load(std::memory_order_acquire);
}

qint64 CDqmGranularUpdate::processorTimeMs() const
{
    return m_processorTimeMs.load();
}

void CDqmGranularUpdate::run()
{
    // The start time stands in for a first parse, so a file last written at or before it is not
    // read until it is written again.
    m_lastParse = QDateTime::fromMSecsSinceEpoch(CClock::current()->wallMs());
    for (;;) {
        // A publication can raise the page cache's error (a page that
        // cannot be read): it is logged, and the watcher goes on.
        try {
            // Tested ahead of the sleep, so a stop that arrives during a wait leads straight to
            // one last parse and picks up what the engine wrote meanwhile.
            if (m_stopRequested) {
                parseIfChanged();
                break;
            }
            CClock::current()->sleepMs(kPollMs, CClock::Purpose::EngineProgress);
            if (!m_currentFile.isEmpty()) {
                parseIfChanged();
                continue;
            }
            const QString newest = findNewestDetailsFile();
            // The file is only chosen here; its first parse comes one wait later or on the last
            // pass. The names before the run carry no folder, hence the comparison by file name.
            if (!newest.isEmpty() && !m_filesBeforeRun.contains(QFileInfo(newest).fileName()))
                m_currentFile = newest;
        } catch (const std::exception& error) {
            ORV_LOG_ERROR(QStringLiteral("The engine's progress could not be published: %1")
                              .arg(QString::fromUtf8(error.what())));
            // An error on the last pass has skipped the break above, so the loop has to be left
            // here or it would begin another pass.
            if (m_stopRequested)
                break;
        }
    }
    // Stored before the end flag, so that a caller who has seen hasEnded() reads the final time.
    m_processorTimeMs = threadProcessorTimeMs();
    m_ended.store(true, std::memory_order_release);
}

QString CDqmGranularUpdate::findNewestDetailsFile() const
{
    // QDir::Time sorts the newest first, which makes the first entry the one wanted.
    const QFileInfoList files = QDir(QString::fromLatin1(FixedPaths::kDqmExecutionDetailsDir))
                                    .entryInfoList({kDqmExecutionDetailsPattern}, QDir::Files, QDir::Time);
    if (files.isEmpty())
        return QString();
    QString path = files.first().absoluteFilePath();
    if (QFileInfo::exists(path))
        ORV_LOG_INFO(QStringLiteral("DQM_Execution_Details xml %1 exists.\n").arg(path));
    return path;
}

void CDqmGranularUpdate::parseIfChanged()
{
    if (m_currentFile.isEmpty())
        return;
    const QFileInfo info(m_currentFile);
    if (!info.exists() || info.lastModified() <= m_lastParse)
        return;
    // Noted before the read: a write that lands during it with a later time is parsed on the next
    // pass. A file that fails to load is likewise tried again only after another write.
    m_lastParse = info.lastModified();
    parseDetailsFile();
}

void CDqmGranularUpdate::parseDetailsFile()
{
    // The reports' cap and depth bound hold here too: a runaway file cannot
    // take the agent's memory or stack.
    const HSharedPtr record = Fields::load(m_currentFile);
    if (!record) {
        ORV_LOG_INFO(QStringLiteral("Error in reading the file %1\n").arg(m_currentFile));
        return;
    }
    for (const Publication& publication : parseStatuses(*record, m_statuses)) {
        if (m_koxInterface)
            m_koxInterface->addAdditionalMessage(publication.messageId, publication.arguments, true);
    }
}

QList<CDqmGranularUpdate::Publication> CDqmGranularUpdate::parseStatuses(const CHIntent& record, Statuses& last)
{
    QList<Publication> publications;
    if (!parseNodeStatus(record, last, publications)) {
        parseBaselineStatus(record, last, publications);
        return publications;
    }
    // The node's change hides the baseline's on this pass; the baseline's
    // status counts as seen, or the same file read again would publish it
    // then, long after the change.
    const QString baseline = statusCode(record, QStringLiteral("baselineresults"), QStringLiteral("baseline"), nullptr);
    if (!baseline.isEmpty())
        last.lastBaselineStatus = baseline;
    return publications;
}

bool CDqmGranularUpdate::parseBaselineStatus(const CHIntent& record, Statuses& last, QList<Publication>& publications)
{
    const QString code = statusCode(record, QStringLiteral("baselineresults"), QStringLiteral("baseline"), nullptr);
    if (code.isEmpty() || code == last.lastBaselineStatus)
        return false;
    last.lastBaselineStatus = code;
    publications.append({code, QString()});
    ORV_LOG_DEST(LogLevel::Info, QStringLiteral("DQM Granular status update Baseline Status Code is  %1\n").arg(code),
                 LogDestination::Service);
    return true;
}

bool CDqmGranularUpdate::parseNodeStatus(const CHIntent& record, Statuses& last, QList<Publication>& publications)
{
    HSharedPtr node;
    QString code = statusCode(record, QStringLiteral("noderesults"), QStringLiteral("node"), &node);
    if (code.isEmpty())
        return false;
    bool hasArguments = false;
    // The node is not null here, because a code that is not empty can only come from a record that
    // was found.
    const QString arguments = Fields::text(*node, QStringLiteral("status_args"), &hasArguments);
    // Equal codes are still news when the arguments differ, as when the next component reaches the
    // same status. Without an arguments text the code alone decides.
    if (code == last.lastNodeStatus && (!hasArguments || arguments == last.lastNodeArgs))
        return false;

    last.lastNodeStatus = code;
    ORV_LOG_DEST(LogLevel::Info, QStringLiteral("DQM Granular status update Node Status Code is  %1\n").arg(code),
                 LogDestination::Service);
    if (!hasArguments) {
        publications.append({code, QString()});
        return true;
    }
    // With "A.DeploymentCompleted" and new arguments "x", "A.ComponentDeploymentInProgress" is
    // published with "x". The same record read again differs from the rewritten status, so it gets
    // here with equal arguments and publishes nothing, yet still counts as a node change and hides
    // the baseline's.
    if (code.contains(kDeploymentCompleted)) {
        // The deployment's end for a component not announced before: its
        // deployment is announced as in progress instead.
        if (arguments == last.lastNodeArgs)
            return true;
        QStringList parts = code.split(QLatin1Char('.'));
        parts.last() = kComponentDeploymentInProgress;
        code = parts.join(QLatin1Char('.'));
        last.lastNodeStatus = code;
    }
    last.lastNodeArgs = arguments;
    publications.append({code, arguments});
    ORV_LOG_DEST(LogLevel::Info, QStringLiteral("DQM Granular status update Node Args are is  %1\n").arg(arguments),
                 LogDestination::Service);
    return true;
}
