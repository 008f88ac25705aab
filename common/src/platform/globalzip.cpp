// Unpacking a zip archive into a directory with minizip. Entries are copied
// through one fixed buffer, so memory stays the same whatever their size;
// each file is written beside its place and renamed over it only when it
// arrived whole and its CRC matched.
#include "orv/globalzip.h"
#include "orv/globalfiles.h"
#include "orv/log.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <unzip.h>

#include <vector>

namespace {

constexpr int kCopyChunk = 256 * 1024;

// An entry may only name a place inside the target directory.
bool staysInside(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

QString entryName(unzFile zip, unz_file_info64& info, bool& ok)
{
    ok = unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK;
    if (!ok)
        return QString();
    // Names of any length: the buffer is sized from the entry's record.
    QByteArray raw(int(info.size_filename) + 1, '\0');
    ok = unzGetCurrentFileInfo64(zip, &info, raw.data(), uLong(raw.size()), nullptr, 0, nullptr, 0) == UNZ_OK;
    raw.truncate(int(info.size_filename));
    return QString::fromUtf8(raw);
}

// How far a copy of an entry got before it fell short of its size.
void logShortCopy(const QString& direction, quint64 count, const QString& name, quint64 size)
{
    ORV_LOG_ERROR(
        (QStringLiteral("Only %1 bytes are ") + direction + QStringLiteral(" %2 whereas actual file size is %3"))
            .arg(QString::number(count), name, QString::number(size)));
}

// Writes the current entry to its file; false after logging why.
bool writeEntry(unzFile zip, const QString& name, const QString& filePath, quint64 size, std::vector<char>& buffer)
{
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        ORV_LOG_ERROR(QStringLiteral("Failed to open %1 for writing").arg(filePath));
        return false;
    }
    quint64 read = 0, written = 0;
    for (;;) {
        const int n = unzReadCurrentFile(zip, buffer.data(), unsigned(buffer.size()));
        if (n < 0) {
            logShortCopy(QStringLiteral("read from"), read, name, size);
            file.cancelWriting();
            return false;
        }
        if (n == 0)
            break;
        read += quint64(n);
        const qint64 w = file.write(buffer.data(), n);
        if (w > 0)
            written += quint64(w);
        if (w != n) {
            logShortCopy(QStringLiteral("written to"), written, name, size);
            file.cancelWriting();
            return false;
        }
    }
    if (read != size) {
        logShortCopy(QStringLiteral("read from"), read, name, size);
        file.cancelWriting();
        return false;
    }
    if (unzCloseCurrentFile(zip) != UNZ_OK) {
        ORV_LOG_ERROR(QStringLiteral("The content of %1 does not match its checksum").arg(name));
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        logShortCopy(QStringLiteral("written to"), written, name, size);
        return false;
    }
    return true;
}

}  // namespace

int CGlobal::extractZip(const QString& zipPath, const QString& targetDirectory)
{
    unzFile zip = unzOpen64(zipPath.toUtf8().constData());
    if (!zip) {
        ORV_LOG_ERROR(QStringLiteral("Unable to open the zip file %1").arg(zipPath));
        return 1;
    }
    std::vector<char> buffer(kCopyChunk);
    const QString target = QDir::cleanPath(QDir(targetDirectory).absolutePath());
    int result = 0;
    for (;;) {
        if (unzOpenCurrentFile(zip) != UNZ_OK) {
            ORV_LOG_ERROR(QStringLiteral("Unable to read an entry of the zip file %1").arg(zipPath));
            result = 1;
            break;
        }
        unz_file_info64 info{};
        bool ok = false;
        const QString name = entryName(zip, info, ok);
        if (!ok) {
            ORV_LOG_ERROR(QStringLiteral("Unable to read an entry of the zip file %1").arg(zipPath));
            result = 1;
            break;
        }
        if (!staysInside(name)) {
            ORV_LOG_ERROR(QStringLiteral("The entry %1 of %2 names a place outside %3; nothing is extracted from it")
                              .arg(name, zipPath, target));
            result = 1;
            break;
        }
        if (name.endsWith(QLatin1Char('/'))) {
            const QString subDirectory = name.left(name.size() - 1);
            const QString path = target + QLatin1Char('/') + subDirectory;
            if (!makePath(QDir(path), path)) {
                ORV_LOG_ERROR(
                    QStringLiteral("Failed to create sub directory [%1] inside %2").arg(subDirectory, target));
                result = 1;
                break;
            }
            unzCloseCurrentFile(zip);
        } else {
            const QString filePath = target + QLatin1Char('/') + name;
            const QString parent = filePath.left(filePath.lastIndexOf(QLatin1Char('/')));
            if (!QDir(parent).exists() && !makePath(QDir(parent), parent))
                ORV_LOG_ERROR(QStringLiteral("Failed to create directory with absolute path %1").arg(parent));
            if (!writeEntry(zip, name, filePath, info.uncompressed_size, buffer)) {
                result = 1;
                break;
            }
        }
        const int next = unzGoToNextFile(zip);
        if (next == UNZ_END_OF_LIST_OF_FILE)
            break;
        if (next != UNZ_OK) {
            ORV_LOG_ERROR(QStringLiteral("Unable to read an entry of the zip file %1").arg(zipPath));
            result = 1;
            break;
        }
    }
    unzClose(zip);
    return result;
}
