// CGlobal: Reading, writing, copying and removing files and directory trees.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

namespace CGlobal {

int readFileToBuffer(const QString& path, char*& buffer, unsigned int& length);
bool readFileText(QString& text, const QString& path);
int readFileLines(const QString& path, QStringList& lines);
bool writeFileText(const QString& text, const QString& path);
bool removeFile(const QString& path);
bool copyFileWithRetry(const QString& source, const QString& target, bool replace);
bool removeDirectoryRecursively(const QString& directory);
bool clearDirectory(const QString& directory);
bool copyDirectoryWithExclusions(const QString& source, const QString& target, const QStringList& nameFilters,
                                 bool recurse, bool makeExecutable, bool move, const QStringList& exclusions,
                                 int timeout);
void directorySize(const QString& directory, const QStringList& nameFilters, qint64& total);
QString lastPathComponent(const QString& path);
bool makePath(QDir directory, QString path);

}  // namespace CGlobal
