// Helpers of the results tests: the SystemInventory page as a caller reads
// it from the controller, its text members, and a dry run's report read.
#pragma once

#include "engine/zqdqmadapter.h"
#include "orv/chintent.h"
#include "pages/zqtoolssysteminventoryns.h"

#include <QString>

namespace orvtest {

inline CZQToolsSystemInventoryNS inventoryPageOf(const char* json)
{
    CZQToolsSystemInventoryNS page;
    const HSharedPtr read = CHIntent::fromJson(QString::fromUtf8(json));
    if (read)
        page.copyMembers(*read);
    return page;
}

inline QString textOf(const CHIntent& record, const char* name)
{
    bool ok = false;
    return record.getStringValue(QLatin1String(name), ok);
}

// The adapter's readCombinedReport with fresh outputs; its result.
inline int readDryRunReport(CZQDQMAdapter& adapter, bool verifyMode, int* needsInstallCount = nullptr)
{
    HIntentList needsInstall;
    bool agentFound = false;
    QString agentFile;
    bool needsInstallEmpty = true;
    const int result = adapter.readCombinedReport(needsInstall, agentFound, agentFile, needsInstallEmpty, verifyMode);
    if (needsInstallCount)
        *needsInstallCount = int(needsInstall.size());
    return result;
}

}  // namespace orvtest
