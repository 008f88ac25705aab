// CGlobal: Facts about this host and the service pid file.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace CGlobal {

void detectSupportedController();
bool isControllerVibInstalled();
int readSystemInformation(QString& series);
bool getOsNameAndVersion(QString& name, QString& version);
bool getSystemUptime(QDateTime& bootTime);
// The boot time from the uptime text of "esxcli system stats uptime get"
// (microseconds) and the wall time now.
bool bootTimeFromUptime(const QString& text, qint64 nowMs, QDateTime& bootTime);
bool getFreeDiskSpace(const QString& path, quint64& freeBytes);
bool getInstalledComponentVersion(const QString& packagePath);
bool writeLinuxServicePidToFile();
bool readLinuxServicePidFromFile(int& pid);
void deleteLinuxServicePidFile();

}  // namespace CGlobal
