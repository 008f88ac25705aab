// CGlobal: The staging area and the component files in it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace CGlobal {

// The host's ESXi major version: the integer part of the number that the
// first three characters of "vmware -v"'s version form; 0 when unreadable.
int hostMajorVersion();
int selectComponentFile(const QString& directory, QString& fileName, int level);
int findSingleVmexe(const QString& directory, QString& fileName);
int readDQMVersion(const QString& stagingDirectory, QStringList& versions);
bool removeUpdateEngineTempDir(bool useTempPath);
void maskUriCredentials(QString& uri);

}  // namespace CGlobal
