// The offline log upload: the engine's log archive into the controller's
// blob store as chunks of 15,280 bytes and an entry holding their number.
// The engine gathers the archive (CZQDQMAdapter::gatherOfflineLogs).
//
// The scratch files (the count and one chunk) live in the agent's own
// temporary folder and are made anew each time without following a link:
// the process runs as root, and a name in a folder others can write, or in
// the staging folder (a page value), would let a planted link choose the
// file written or uploaded. A blob command is split at blanks, so a file
// path holding one is refused rather than read as other words.
#include "orv/chintent.h"
#include "orv/globalfiles.h"
#include "orv/log.h"
#include "orv/messagecodes.h"
#include "orv/processstate.h"
#include "orv/restoperationconstants.h"
#include "resources/koxinterface.h"
#include "rest/blobpath.h"
#include "rest/koxadapter.h"
#include "rest/restresult.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 kChunkSize = 15280;
const QString kCountKey = QStringLiteral("FWU_ZQDQMDETAILLOG_NCHUNKS");
const QString kChunkKeyPrefix = QStringLiteral("FWU_ZQDQMDETAILLOG_CHUNK");
const QString kCountFileName = QStringLiteral("chunknumber");
const QString kChunkFileName = QStringLiteral("temp.txt");
const QString kListCommand = QStringLiteral("--list --namespace tmp");

QString scratchPath(const QString& name)
{
    return orvState().g_tempDir.absoluteFilePath(name);
}

// A new file only this process can read, in place of an old one; -1 when
// it cannot be made (a directory in its place, say).
int createScratchFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    ::unlink(name.constData());
    return ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// The scratch file made anew with these bytes; false when any step fails.
bool writeScratchFile(const QString& path, const QByteArray& content)
{
    const int fd = createScratchFile(path);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, content.constData(), content.size());
    return ::close(fd) == 0 && written;
}

// 1 when the adapter's operation failed (after its retries), 0 otherwise.
int blobCommand(CKOXAdapter* adapter, const QString& command, QByteArray& reply)
{
    const CHIntent none;
    return adapter->performRestOperation(kRedfishOpZqGooey, command, reply, none) == RestResult::kFailed ? 1 : 0;
}

int deleteBlob(CKOXAdapter* adapter, const QString& key)
{
    QByteArray reply;
    return blobCommand(adapter, QStringLiteral("--delete --key %1 --namespace tmp").arg(key), reply);
}

int writeBlob(CKOXAdapter* adapter, const QString& key, const QString& path)
{
    if (!BlobPath::fitsCommand(path)) {
        ORV_LOG_ERROR(QStringLiteral("Refusing to write %1 from %2: a blob command cannot carry a path with a blank")
                          .arg(key, path));
        return 1;
    }
    QByteArray reply;
    return blobCommand(adapter, QStringLiteral("--write --key %1 --namespace tmp -f %2").arg(key, path), reply);
}

// A key that an earlier upload left is removed before it is written: the
// store keeps the old bytes past the end of a shorter write.
void deleteIfListed(CKOXAdapter* adapter, const QString& key, const QStringList& existingKeys)
{
    if (!existingKeys.contains(key, Qt::CaseInsensitive))
        return;
    const int result = deleteBlob(adapter, key);
    ORV_LOG_INFO(QStringLiteral("Deleted %1, return code=%2").arg(key).arg(result));
}

}  // namespace

int CKOXInterface::uploadOfflineLogs(const QString& stagingDirectory, const QString& archive)
{
    const Guard guard(m_mutex);
    const qint64 size = QFileInfo(archive).size();
    if (size <= 0) {
        ORV_LOG_ERROR(
            QStringLiteral("The gatherlogs were not correctly zipped. There will not be any logs in the blob."));
        CGlobal::removeFile(archive);
        return MessageCode::kLogArchiveEmpty;
    }
    // In 64 bits: an archive of 2 GiB or more must not wrap to a count
    // that leaves most of it out.
    const int chunkCount = int(std::min<qint64>(size / kChunkSize + 1, std::numeric_limits<int>::max()));
    ORV_LOG_INFO(QStringLiteral("The Number of chunks to be written is %1").arg(chunkCount));

    const QString countFile = scratchPath(kCountFileName);
    if (!writeScratchFile(countFile, QByteArray::number(chunkCount))) {
        ORV_LOG_ERROR(
            QStringLiteral("Unable to create %1 file. There will not be any logs in the blob.").arg(countFile));
        CGlobal::removeFile(countFile);
        CGlobal::removeFile(archive);
        return MessageCode::kLogChunkCountNotWritten;
    }

    // Without the list the keys of an earlier upload cannot be removed, and
    // its longer chunks would keep their old tails under the new ones.
    QByteArray listing;
    if (blobCommand(m_adapter, kListCommand, listing) != 0) {
        ORV_LOG_ERROR(QStringLiteral("Unable to list the blob namespace tmp. There will not be any logs in the blob."));
        CGlobal::removeFile(countFile);
        CGlobal::removeFile(archive);
        return 1;
    }
    const QStringList existingKeys = QString::fromUtf8(listing).split(QLatin1Char('\n'));
    if (existingKeys.contains(kCountKey, Qt::CaseInsensitive)) {
        const int result = deleteBlob(m_adapter, kCountKey);
        ORV_LOG_INFO(QStringLiteral("Deleted FWU_ZQDQMDETAILLOG_NCHUNKS, return code=%1").arg(result));
    }

    if (writeBlob(m_adapter, kCountKey, countFile) != 0) {
        revertBlobChunks();
        return 1;
    }
    ORV_LOG_INFO(QStringLiteral("Written the number of chunks %1 to FWU_ZQDQMDETAILLOG_NCHUNKS").arg(chunkCount));

    int result = 0;
    if (writeBlobChunks(chunkCount, stagingDirectory, archive, existingKeys) == 0) {
        ORV_LOG_INFO(QStringLiteral("The Logs have been correctly written onto the blob. Gatherlogs successful."));
    } else {
        ORV_LOG_ERROR(
            QStringLiteral("Writing of gatherlogs to Blob failed. Gatherlogs will not have correct details."));
        result = MessageCode::kLogChunksNotWritten;
    }
    CGlobal::removeFile(countFile);
    CGlobal::removeFile(archive);
    return result;
}

// The staging directory once held the chunk file; the chunk file now lives
// in the temporary folder (see the top of the file).
int CKOXInterface::writeBlobChunks(int chunkCount, const QString& /*stagingDirectory*/, const QString& archivePath,
                                   const QStringList& existingKeys)
{
    const Guard guard(m_mutex);
    if (chunkCount == 1) {
        const QString key = kChunkKeyPrefix + QLatin1Char('0');
        deleteIfListed(m_adapter, key, existingKeys);
        const int result = writeBlob(m_adapter, key, archivePath);
        if (result != 0) {
            ORV_LOG_ERROR(
                QStringLiteral("The write operation has failed. Reverting changes, Gatherlogs operation failed"));
            revertBlobChunks();
        }
        return result;
    }
    if (chunkCount <= 0) {
        ORV_LOG_ERROR(QStringLiteral("Number of chunks is Zero. Gatherlogs will not be written onto the blob"));
        return 1;
    }

    // Every failure below leaves a count entry that claims chunks which
    // are not all there: it is reverted like a failed chunk write.
    auto fail = [this](const QString& message) {
        ORV_LOG_ERROR(message + QStringLiteral(". Reverting changes, Gatherlogs operation failed"));
        revertBlobChunks();
        return 1;
    };
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(QStringLiteral("Unable to open %1").arg(archivePath));
    const qint64 size = archive.size();
    std::vector<char> buffer(static_cast<size_t>(kChunkSize));
    const QString chunkFile = scratchPath(kChunkFileName);
    int result = 1;
    for (int k = 0; k < chunkCount; ++k) {
        const int fd = createScratchFile(chunkFile);
        if (fd < 0)
            return fail(QStringLiteral("Unable to create %1 for the chunk numbered %2").arg(chunkFile).arg(k));
        const qint64 offset = qint64(k) * kChunkSize;
        const qint64 expected = std::clamp<qint64>(size - offset, 0, kChunkSize);
        const qint64 got = archive.seek(offset) ? archive.read(buffer.data(), kChunkSize) : -1;
        // Only the last chunk may be empty, and only when the archive ends
        // exactly before it.
        const bool readWhole = got == expected && (got > 0 || k == chunkCount - 1);
        bool stored = readWhole;
        if (readWhole && got == 0)
            ORV_LOG_INFO(QStringLiteral("Reading from original file failed"));
        else if (readWhole)
            ORV_LOG_INFO(QStringLiteral("Read %1 bytes from original file").arg(got));
        if (readWhole && got > 0)
            stored = writeAll(fd, buffer.data(), got);
        stored = ::close(fd) == 0 && stored;
        if (!readWhole) {
            CGlobal::removeFile(chunkFile);
            return fail(QStringLiteral("Unable to read the chunk numbered %1 from %2").arg(k).arg(archivePath));
        }
        if (!stored) {
            CGlobal::removeFile(chunkFile);
            return fail(QStringLiteral("Unable to write the chunk numbered %1 to %2").arg(k).arg(chunkFile));
        }

        const QString key = kChunkKeyPrefix + QString::number(k);
        deleteIfListed(m_adapter, key, existingKeys);
        if (writeBlob(m_adapter, key, chunkFile) != 0) {
            ORV_LOG_ERROR(QStringLiteral("The write operation numbered %1 has failed. Reverting changes, Gatherlogs "
                                         "operation failed")
                              .arg(k));
            CGlobal::removeFile(chunkFile);
            revertBlobChunks();
            return 1;
        }
        ORV_LOG_INFO(QStringLiteral("The Write operation numbered %1 is successful to blob").arg(k));
        CGlobal::removeFile(chunkFile);
        result = 0;
    }
    return result;
}

void CKOXInterface::revertBlobChunks()
{
    const Guard guard(m_mutex);
    const QString countFile = scratchPath(kCountFileName);
    if (!writeScratchFile(countFile, QByteArrayLiteral("0"))) {
        // The entry would go on claiming chunks of which some are missing.
        ORV_LOG_ERROR(QStringLiteral("Unable to create %1 file. Removing FWU_ZQDQMDETAILLOG_NCHUNKS from the blob")
                          .arg(countFile));
        const int result = deleteBlob(m_adapter, kCountKey);
        ORV_LOG_INFO(QStringLiteral("Deleted FWU_ZQDQMDETAILLOG_NCHUNKS, return code=%1").arg(result));
        return;
    }
    ORV_LOG_INFO(QStringLiteral("The absolute file path for the chunk size file is %1").arg(countFile));
    if (writeBlob(m_adapter, kCountKey, countFile) != 0)
        ORV_LOG_ERROR(
            QStringLiteral("Blob Write Error : Unable to revert changes back. Blob has stale/incorrect data"));
    else
        ORV_LOG_INFO(QStringLiteral("Successfully reverted the content from Blob data."));
}
