/*
 * A code is looked up row by row in a fixed table, either as the signed number or as the byte that
 * an exit status carries, and a code that matches no row falls through to the unknown result.
 */
#include "engine/engineexitcodes.h"

#include "engine/zqdqmadapter.h"

namespace {

struct Row {
    long long code;
    long long byte;
    const char* nodeStatus;
    int runResult;
};

const Row kRows[] = {
    {0, 0, "Success", CZQDQMAdapter::kRunSuccess},
    {1, 1, "SuccessRebootRequired", CZQDQMAdapter::kRunSuccessRebootRequired},
    {3, 3, "UptoDate", CZQDQMAdapter::kRunUpToDate},
    {-1, 255, "GeneralFailure", CZQDQMAdapter::kRunGeneralFailure},
    {-2, 254, "BadParameter", CZQDQMAdapter::kRunBadParameter},
    {-3, 253, "FailedToRunComponent", CZQDQMAdapter::kRunFailedToRunComponent},
    {-4, 252, "CommandFailed", CZQDQMAdapter::kRunNotRecognised},
};

}  // namespace

EngineExitCodes::Meaning EngineExitCodes::meaning(long long code)
{
    for (const Row& row : kRows) {
        // The code -2 matches on the first test and 254 on the second; both give "BadParameter".
        if (code == row.code || code == row.byte)
            return {QLatin1String(row.nodeStatus), row.runResult};
    }
    return {QStringLiteral("Unknown"), CZQDQMAdapter::kRunNotRecognised};
}
