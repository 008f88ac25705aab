// CGlobal: the shared platform functions of the program, static only.
// Each topic is implemented in its own source file (global*.cpp).
#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

// Process-wide directories and the current program log file.
extern QDir g_logDir;
extern QDir g_legacyInstallDir;
extern QDir g_tempDir;
extern QString g_logFilePath;
extern QDir g_applicationDir;

class CGlobal
{
public:
    CGlobal() = delete;

    // --- Logging set-up ---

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
