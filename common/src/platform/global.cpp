#include "orv/globalstate.h"

// Empty until start-up gives them their paths.
QDir g_logDir{QString()};
QDir g_legacyInstallDir{QString()};
QDir g_tempDir{QString()};
QString g_logFilePath;
QDir g_applicationDir{QString()};
bool g_gatherLogsAtExit = false;
