// Process-wide state that start-up sets and the CGlobal functions share.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QString>

class CLogger;

// Process-wide directories and the current program log file.
extern QDir g_logDir;
extern QDir g_legacyInstallDir;
extern QDir g_tempDir;
extern QString g_logFilePath;
extern QDir g_applicationDir;
// The global logger ("Global"); null while there is none. It and
// g_logFilePath change only in initGlobalLogger and destroyGlobalLogger,
// under a lock; other threads reach them through orvLog only.
extern CLogger* g_logger;
// 1 while the automatic (service) mode is in effect, 0 on demand.
extern unsigned char g_automaticMode;
// Upload the update engine's logs at exit (offline mode only): set when the
// crypto library could not be loaded and by the on-demand driver.
extern bool g_gatherLogsAtExit;
// The platform check found a supported management controller.
extern bool g_isSupportedPlatform;
// getInstalledComponentVersion has decided, and what.
extern bool g_componentBuildChecked;
extern bool g_newerComponentBuild;
// Restarted by the staging command; read by copyDirectoryWithExclusions.
extern QElapsedTimer g_stagingTimer;
