// Member names of the agent's main page ("ZQORV", CZQToolsNS), spelled as
// the page's schema has them; they match exactly.
#pragma once

#include <QString>

namespace ZqOrvMembers {

inline const QString kPollingIntervalInMinutes = QStringLiteral("PollingIntervalInMinutes");
inline const QString kStagingDirectory = QStringLiteral("StagingDirectory");
inline const QString kMode = QStringLiteral("Mode");
inline const QString kOperationRequestor = QStringLiteral("OperationRequestor");
inline const QString kServiceState = QStringLiteral("ServiceState");
inline const QString kServiceVersion = QStringLiteral("ServiceVersion");
inline const QString kIsSelfUpdate = QStringLiteral("IsSelfUpdate");
inline const QString kSelfUpdateStatus = QStringLiteral("SelfUpdateStatus");
inline const QString kOrvCompName = QStringLiteral("ORVCompName");
inline const QString kZqDqmPid = QStringLiteral("ZQDQMPID");
inline const QString kLastBootUptime = QStringLiteral("LastBootUptime");
inline const QString kLastOperationTime = QStringLiteral("LastOperationTime");
inline const QString kVerify = QStringLiteral("Verify");

}  // namespace ZqOrvMembers
