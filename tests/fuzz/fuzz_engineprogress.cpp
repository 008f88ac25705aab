// The progress watcher's reading of an execution-details file: the report
// loader, then the parse step from the record and the last statuses to the
// messages to publish, which needs no controller. No crash, no leak, no
// hang; the same file read twice publishes nothing the second time; and
// every message is a status code of the file, or the in-progress rewrite of
// a node code that said "DeploymentCompleted".
#include "engine/dqmgranularupdate.h"
#include "engine/enginereportfields.h"
#include "fuzzinput.h"

namespace {

QString codeAt(const CHIntent& record, const char* section, const char* element)
{
    const HSharedPtr entry = record.getHIntentByPath({QLatin1String(section), QLatin1String(element)});
    return entry ? EngineReportFields::text(*entry, QStringLiteral("status_code")) : QString();
}

QString inProgressOf(const QString& code)
{
    QStringList parts = code.split(QLatin1Char('.'));
    parts.last() = QStringLiteral("ComponentDeploymentInProgress");
    return parts.join(QLatin1Char('.'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16842752)
        return 0;
    const QString path = orvfuzz::scratchFolder() + QStringLiteral("/DQM_Execution_Details_1.xml");
    orvfuzz::writeFile(path, data, size);

    const HSharedPtr record = EngineReportFields::load(path);
    if (!record)
        return 0;
    CDqmGranularUpdate::Statuses last;
    const QList<CDqmGranularUpdate::Publication> first = CDqmGranularUpdate::parseStatuses(*record, last);
    if (first.size() > 1)
        orvfuzz::fail("one read published more than one message");
    const QString node = codeAt(*record, "noderesults", "node");
    const QString baseline = codeAt(*record, "baselineresults", "baseline");
    for (const CDqmGranularUpdate::Publication& publication : first) {
        const QString& id = publication.messageId;
        if (id.isEmpty())
            orvfuzz::fail("an empty message id published");
        const bool rewrite = node.contains(QLatin1String("DeploymentCompleted")) && id == inProgressOf(node);
        // The in-progress rewrite only of a node code that said
        // "DeploymentCompleted"; otherwise a code of the file as it stands.
        if (id != node && id != baseline && !rewrite)
            orvfuzz::fail("a message the file does not hold", id);
    }
    const QList<CDqmGranularUpdate::Publication> second = CDqmGranularUpdate::parseStatuses(*record, last);
    if (!second.isEmpty())
        orvfuzz::fail("the same file published again", second.first().messageId);
    return 0;
}
