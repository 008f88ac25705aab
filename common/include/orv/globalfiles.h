// CGlobal: Reading, writing, copying and removing files and directory trees.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

namespace CGlobal {

// The largest file that readFileText and readFileLines read.
constexpr qint64 kMaxTextFileBytes = 64 * 1024 * 1024;

int readFileToBuffer(const QString& path, char*& buffer, unsigned int& length);
// The bytes of a regular file of at most maxBytes. It is opened once and
// checked on the open descriptor (no device, pipe or folder), then read no
// further than maxBytes + 1, whatever its size said, so a file that grows
// meanwhile is measured as it is. With followLink false a link as the last
// part of the path is refused. False, bytes empty and why (when given) the
// reason ("it is not a regular file", ...) otherwise.
bool readBoundedFile(const QString& path, qint64 maxBytes, QByteArray& bytes, QString* why = nullptr,
                     bool followLink = true);
// The file's text in the locale's encoding, line ends as "\n": false when it
// cannot be read as readBoundedFile reads it.
bool readFileText(QString& text, const QString& path, qint64 maxBytes = kMaxTextFileBytes, QString* why = nullptr,
                  bool followLink = true);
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
