// What a folder holds and the mode bits of one entry, as the file tests
// compare them.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

namespace orvtest {

// The permission bits of the entry itself (a link is not followed); 0xFFFF
// when there is none.
inline unsigned modeOf(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0xFFFFu;
}

// Every name in the folder, hidden and special ones too, in name order.
inline QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace orvtest
