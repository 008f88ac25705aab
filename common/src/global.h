// CGlobal: the shared platform functions of the program, static only.
// Each topic is implemented in its own source file (global*.cpp).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <cstdarg>
#include <cstddef>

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
// The platform check found a supported management controller.
extern bool g_isSupportedPlatform;
// getInstalledComponentVersion has decided, and what.
extern bool g_componentBuildChecked;
extern bool g_newerComponentBuild;
// Restarted by the staging command; read by copyDirectoryWithExclusions.
extern QElapsedTimer g_stagingTimer;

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
    // Full registry message identifier of a message code; returns 0.
    static int composeMessageId(int code, QString& messageId);

    // --- Console, versions, instance locks ---
    static void printOnConsole(const QString& text, bool newline = true);
    static void printWithTime(const QString& text);
    static int readCharWithoutEcho();
    static QString readLineWithoutEcho(const QString& prompt, bool showTyped);
    static QString promptPassword(const QString& prompt);
    static bool isVersionAbove255(const QString& version);
    static bool isVersion255(const QString& version);
    static void msleep(int milliseconds);
    static bool isProcessAlive(qint64 pid);
    static void postApplicationEvent();
    static bool removeEnclosingMarkers(QString& text, const QString& opening, const QString& closing);
    static QString takeEnclosedText(QString& source, const QString& opening, const QString& closing);
    static bool getTempPath(QString& path);
    static bool getSystemTempDirectory(QString& path);
    static bool initLegacyInstallDir();
    static int acquireInstanceLock(int mode);
    static int releaseInstanceLock(int mode);
    static bool isOnDemandInstanceRunning();
    static int lockFileForConcurrency(int mode);
    static bool closeStandardFds();
    static bool platformReturnsTrue();
    static void resetComponentBuildFlags();
    static int formatStringV(char* buffer, size_t size, const char* format, va_list args);
    static bool copyApplicationDir();
    static void runOfflineGatherLogs(const QString& applicationDir, bool offlineMode, bool redfish);

    // --- Processes ---
    static int runSystemCommand(const QString& commandLine, bool log);
    static bool runProcess(const QString& workingDirectory, const QString& program, const QStringList& arguments,
                           QByteArray& output, int timeout);
    static bool runProcessWithTerminal(const QString& workingDirectory, const QString& program,
                                       const QStringList& arguments, int timeout);
    static bool runProcessMergedOutput(const QString& workingDirectory, const QString& program,
                                       const QStringList& arguments, QByteArray& output, QByteArray& errorOutput,
                                       int timeout);
    static bool runProcessWithExitCode(const QString& workingDirectory, const QString& program,
                                       const QStringList& arguments, QByteArray& output, QByteArray& errorOutput,
                                       int& exitCode, int timeout);
    static bool runUpdateEngine(const QString& workingDirectory, const QString& program, const QStringList& arguments,
                                const QByteArray& input, QByteArray& output, QByteArray& errorOutput, int& exitCode,
                                int timeout, const QString& engineRoot, bool newerEngine);
    static bool startDetachedProcess(const QString& workingDirectory, const QString& program,
                                     const QStringList& arguments, qint64* pid);
    static bool execShellCommand(const QString& commandLine, QByteArray& output);
    static bool runCommandToFile(QString& commandLine, QByteArray& output, const QString& outputPath, bool remove);
    static bool isProcessRunning(const QString& processName);
    static bool isUpdateEngineServiceRunning();
    static bool countOwnProcesses(int& serviceCount, int& commandCount);
    static bool checkOwnProcesses();
    static void logHexBytes(const unsigned char* bytes, int length);

    // --- Files and directories ---
    static int readFileToBuffer(const QString& path, char*& buffer, unsigned int& length);
    static bool readFileText(QString& text, const QString& path);
    static int readFileLines(const QString& path, QStringList& lines);
    static bool writeFileText(const QString& text, const QString& path);
    static bool removeFile(const QString& path);
    static bool copyFileWithRetry(const QString& source, const QString& target, bool replace);
    static bool removeDirectoryRecursively(const QString& directory);
    static bool clearDirectory(const QString& directory);
    static bool copyDirectoryWithExclusions(const QString& source, const QString& target,
                                            const QStringList& nameFilters, bool recurse, bool makeExecutable,
                                            bool move, const QStringList& exclusions, int timeout);
    static void directorySize(const QString& directory, const QStringList& nameFilters, qint64& total);
    static QString lastPathComponent(const QString& path);
    static bool makePath(QDir directory, QString path);

    // --- System facts and the service pid file ---
    static void detectSupportedController();
    static bool isControllerVibInstalled();
    static int readSystemInformation(QString& series);
    static bool getOsNameAndVersion(QString& name, QString& version);
    static bool getSystemUptime(QDateTime& bootTime);
    static bool getFreeDiskSpace(const QString& path, quint64& freeBytes);
    static bool getInstalledComponentVersion(const QString& packagePath);
    static bool writeLinuxServicePidToFile();
    static bool readLinuxServicePidFromFile(int& pid);
    static void deleteLinuxServicePidFile();

    // --- Crypto library, AES, hex ---

    // --- Base64 and masking ---

    // --- Staging area and component files ---

    // --- Media mounting ---

    // --- Zip extraction ---

    // --- Database ---
    // Points the process-wide pool at the database, creates or upgrades the
    // tables of the stored record classes and registers "database.log"; 0.
    static int initDatabase();
};
