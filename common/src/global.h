// CGlobal: the shared platform functions of the program, static only.
// Each topic is implemented in its own source file (global*.cpp).
#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

class CLogger;

// Process-wide directories and the current program log file.
extern QDir g_logDir;
extern QDir g_legacyInstallDir;
extern QDir g_tempDir;
extern QString g_logFilePath;
extern QDir g_applicationDir;
// The global logger ("Global"); null while there is none.
extern CLogger* g_logger;
// 1 while the automatic (service) mode is in effect, 0 on demand.
extern unsigned char g_automaticMode;

class CGlobal
{
public:
    CGlobal() = delete;

    // --- Logging set-up ---
    static void initLogging(const QString& base);
    static bool initDirectories();
    static bool initTempDirectory();
    static void initGlobalLogger(const QString& base);
    static QString chooseLogFile(const QString& directory, const QString& base);
    static void destroyGlobalLogger();
    static void releaseGlobalLogger();
    static QString getAuditGuid();
    static bool isAutomaticMode();

    // --- Console, versions, instance locks ---

    // --- Processes ---

    // --- Files and directories ---

    // --- System facts and the service pid file ---

    // --- Crypto library, AES, hex ---

    // --- Base64 and masking ---

    // --- Staging area and component files ---

    // --- Media mounting ---

    // --- Zip extraction ---

    // --- Database ---
};
