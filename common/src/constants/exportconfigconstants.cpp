/*
 * Names exported files: one prefix to be completed and one full name.
 */
#include "orv/exportconfigconstants.h"

const QString kExportConfigFilePrefix = QStringLiteral("OrvaneConfiguration");
const QString kExportedSystemInventoryFile = QStringLiteral("ExportedSystemInventoryData.json");
