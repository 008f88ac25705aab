// CGlobal: Console output and prompts, version texts, instance locks and small helpers.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdarg>
#include <cstddef>

namespace CGlobal {

void printOnConsole(const QString& text, bool newline = true);
// An error for the user, on standard error and with a line feed; what the
// program prints as its results stays alone on standard output.
void printErrorOnConsole(const QString& text);
void printWithTime(const QString& text);
int readCharWithoutEcho();
QString readLineWithoutEcho(const QString& prompt, bool showTyped);
QString promptPassword(const QString& prompt);
bool isVersionAbove255(const QString& version);
bool isVersion255(const QString& version);
void msleep(int milliseconds);
bool isProcessAlive(qint64 pid);
// The command line of a live process as /proc keeps it (words ended by NUL
// bytes); empty when there is none or it cannot be read.
QByteArray readProcessCommandLine(qint64 pid);
// A live process whose command line has a word that ends in the update
// engine's program name (either naming), as the engine also runs under an
// interpreter. A pid reused by another program is not the engine.
bool isUpdateEngineProcess(qint64 pid);
// Any live process that isUpdateEngineProcess takes and whose root folder is
// this process's own: an engine in another root (a container's) works on
// other files and is no engine of this system.
bool isUpdateEngineRunning();
// Whether a process works under this process's own root; one whose root
// cannot be looked at counts as ours.
bool sharesOwnRoot(qint64 pid);
void postApplicationEvent();
bool removeEnclosingMarkers(QString& text, const QString& opening, const QString& closing);
QString takeEnclosedText(QString& source, const QString& opening, const QString& closing);
bool getTempPath(QString& path);
bool getSystemTempDirectory(QString& path);
bool initLegacyInstallDir();
// One process per mode at a time (0 the service, 1 an on-demand command):
// an exclusive flock on "service.lock" or "ondemand.lock" in the
// installation root, held until the process ends or releases it. 0 when
// this process holds it, 1 when another process does, 2 when the file
// cannot be opened or locked.
int acquireInstanceLock(int mode);
// An exclusive, non-blocking flock on the file at path, made 0600 when
// missing, never opened through a link and kept from the programs this
// process starts: its descriptor (closing it frees the lock), or -1 with
// errno set (EWOULDBLOCK while another holds it). opened tells a file that
// could not be opened from one that could not be locked.
int openExclusiveLock(const QString& path, bool* opened = nullptr);
int releaseInstanceLock(int mode);
bool isOnDemandInstanceRunning();
int lockFileForConcurrency(int mode);
bool closeStandardFds();
bool platformReturnsTrue();
void resetComponentBuildFlags();
int formatStringV(char* buffer, size_t size, const char* format, va_list args);
bool copyApplicationDir();
void runOfflineGatherLogs(const QString& applicationDir, bool offlineMode, bool redfish);
// What runOfflineGatherLogs runs in the offline mode. The upload needs the
// controller classes of the service library, which common cannot link: the
// service library registers it before main.
using OfflineGatherLogsStep = void (*)(const QString& applicationDir, bool redfish);
void registerOfflineGatherLogsStep(OfflineGatherLogsStep step);

}  // namespace CGlobal
