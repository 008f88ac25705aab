// Blob-store commands on the session's host channel, or on one of their own
// while the session holds none, and the component download from the
// controller's repository. Results are 0 or 1 (a download the local disk
// could not hold RestResult::kLocalDiskFull); the adapter retries them.
#include "orv/log.h"
#include "orvctl/vmo.h"
#include "orvctl/vmoblob.h"
#include "rest/redfishlib.h"
#include "rest/restresult.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

const QString kList = QStringLiteral("--list --namespace ");
const QString kDelete = QStringLiteral("--delete --key ");
const QString kRead = QStringLiteral("--read --key ");
const QString kWrite = QStringLiteral("--write --key ");

bool has(const QString& text, const QString& part)
{
    return text.contains(part, Qt::CaseInsensitive);
}

// The failure of a list or delete, by the store's result.
void logStoreFailure(uint32_t code, const QString& nameSpace, bool listing)
{
    if (code == Vmo::BLOB::kInvalidArgument) {
        ORV_LOG_ERROR(QStringLiteral("Invalid namespace: %1").arg(nameSpace));
        return;
    }
    if (code == Vmo::BLOB::kTransactionFailed) {
        ORV_LOG_ERROR(QStringLiteral("TREL error during BLOB operation"));
        return;
    }
    if (listing)
        ORV_LOG_ERROR(QStringLiteral("Can't list namespace: %1").arg(nameSpace));
    ORV_LOG_ERROR(QStringLiteral("BLOB Store error code = %1").arg(code));
}

}  // namespace

int CRedfishLib::executeBlobOperation(const QString& command, QByteArray& output)
{
    // The session's channel while it is open and working: a channel of the
    // command's own would cost its preparation and settle pause each time.
    if (TREL::Channel* held = m_client.HeldChannel())
        return dispatchBlobCommand(held->Handle, command, output);
    KvatInitialize(nullptr);
    HCHANNEL channel = nullptr;
    int result = 1;
    if (KvatCreateDefault(&channel) != 0 || !channel) {
        channel = nullptr;
        ORV_LOG_ERROR(QStringLiteral("Can't create channel for."));
    } else if (KvatPing(channel) != 0) {
        ORV_LOG_ERROR(QStringLiteral("Can't communicate with Vmo."));
    } else {
        result = dispatchBlobCommand(channel, command, output);
    }
    if (channel)
        KvatClose(channel);
    KvatTerminate();
    return result;
}

int CRedfishLib::dispatchBlobCommand(HCHANNEL channel, const QString& command, QByteArray& output)
{
    if (has(command, kList))
        return blobList(channel, command, output);
    if (has(command, kDelete))
        return blobDelete(channel, command);
    if (has(command, kRead))
        return blobRead(channel, command);
    if (has(command, kWrite))
        return blobWrite(channel, command);
    ORV_LOG_ERROR(QStringLiteral("%1 is not a valid Blob operation, could not perform.").arg(command));
    return 1;
}

// Flags are found by substring, so a value that holds "-key", "-namespace"
// or "-f" is taken for that flag; the callers' keys and namespaces are
// letters, digits and underscores.
bool CRedfishLib::parseBlobArguments(const QString& command, QString& nameSpace, QString& key, QString& file)
{
    nameSpace.clear();
    key.clear();
    file.clear();
    const QStringList words = command.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    const int count = words.size();
    int i = 0;
    while (i < count) {
        if (has(words[i], QStringLiteral("-key")) && i + 1 < count)
            key = words[++i];
        if (has(words[i], QStringLiteral("-namespace")) && i + 1 < count)
            nameSpace = words[++i];
        if (has(words[i], QStringLiteral("-f"))) {
            ++i;
            if (i < count)
                file = words[i++];
        } else {
            ++i;
        }
    }
    if (nameSpace.isEmpty())
        return false;
    if (has(command, kList))
        return true;
    if (key.isEmpty())
        return false;
    if (has(command, kDelete))
        return true;
    return !file.isEmpty();
}

int CRedfishLib::blobList(HCHANNEL channel, const QString& command, QByteArray& output)
{
    QString nameSpace, key, file;
    if (!parseBlobArguments(command, nameSpace, key, file))
        return 1;
    TREL::Channel holder = TREL::Channel::Borrow(channel);
    std::vector<zqsrv::String> keys;
    const uint32_t code = Vmo::BLOB::List(&holder, nameSpace.toUtf8().constData(), &keys);
    if (code != 0) {
        logStoreFailure(code, nameSpace, true);
        return 1;
    }
    for (const zqsrv::String& name : keys) {
        output.append(name.Data(), int(name.Length()));
        output.append('\n');
    }
    return 0;
}

int CRedfishLib::blobDelete(HCHANNEL channel, const QString& command)
{
    QString nameSpace, key, file;
    if (!parseBlobArguments(command, nameSpace, key, file))
        return 1;
    TREL::Channel holder = TREL::Channel::Borrow(channel);
    const uint32_t code = Vmo::BLOB::Delete(&holder, nameSpace.toUtf8().constData(), key.toUtf8().constData(), nullptr);
    if (code != 0) {
        logStoreFailure(code, nameSpace, false);
        return 1;
    }
    ORV_LOG_INFO(QStringLiteral("Name %1 deleted from %2").arg(key, nameSpace));
    return 0;
}

int CRedfishLib::blobRead(HCHANNEL channel, const QString& command)
{
    QString nameSpace, key, file;
    if (!parseBlobArguments(command, nameSpace, key, file)) {
        ORV_LOG_ERROR(QStringLiteral("Cannot read from the blob, one of the argument value is empty"));
        return 1;
    }
    TREL::Channel holder = TREL::Channel::Borrow(channel);
    zqsrv::Buffer data;
    const uint32_t code =
        Vmo::BLOB::Read(&holder, nameSpace.toUtf8().constData(), key.toUtf8().constData(), &data, nullptr, nullptr);
    if (code != 0) {
        ORV_LOG_ERROR(QStringLiteral("BLOB Read failed for %1, error code = %2").arg(key).arg(code));
        return 1;
    }
    // The file is replaced only when every byte reached it: a full disk
    // keeps what was there.
    QSaveFile target(file);
    if (!target.open(QIODevice::WriteOnly) ||
        target.write(reinterpret_cast<const char*>(data.Data), qint64(data.Length)) != qint64(data.Length) ||
        !target.commit()) {
        ORV_LOG_ERROR(QStringLiteral("Unable to write to file"));
        return 1;
    }
    return 0;
}

int CRedfishLib::blobWrite(HCHANNEL channel, const QString& command)
{
    QString nameSpace, key, file;
    if (!parseBlobArguments(command, nameSpace, key, file))
        return 1;
    // The source is read before the blob is made: a file that cannot be
    // read leaves no empty blob behind.
    QFile source(file);
    QByteArray data;
    if (source.open(QIODevice::ReadOnly))
        data = source.readAll();
    if (!source.isOpen() || source.error() != QFileDevice::NoError || data.size() != source.size()) {
        ORV_LOG_ERROR(QStringLiteral("Unable to read from file %1").arg(file));
        return 1;
    }
    source.close();
    TREL::Channel holder = TREL::Channel::Borrow(channel);
    const QByteArray nameSpaceText = nameSpace.toUtf8();
    const QByteArray keyText = key.toUtf8();
    uint32_t code = Vmo::BLOB::Create(&holder, nameSpaceText.constData(), keyText.constData(), nullptr, nullptr);
    if (code != 0) {
        ORV_LOG_ERROR(QStringLiteral("BLOB Create failed for %1, error code = %2").arg(key).arg(code));
        return 1;
    }
    code = Vmo::BLOB::Write(&holder, nameSpaceText.constData(), keyText.constData(), data.constData(),
                            uint64_t(data.size()), nullptr, nullptr);
    if (code != 0) {
        ORV_LOG_ERROR(QStringLiteral("BLOB Write failed for %1, error code = %2").arg(key).arg(code));
        return 1;
    }
    return 0;
}

int CRedfishLib::downloadComponent(const QString& component, const QString& destination)
{
    ORV_LOG_INFO(QStringLiteral("Component to be downloaded is %1 and destLocation is %2").arg(component, destination));
    // An empty name is the controller's end-of-transfer request, never a
    // file: it would only be asked again and again.
    int localError = 0;
    if (!component.isEmpty() && !destination.isEmpty() &&
        Vmo::GetFileFromRepo(nullptr, component.toUtf8().constData(), QFile::encodeName(destination).constData(),
                             &localError) == 0)
        return 0;
    if (localError == 0) {
        ORV_LOG_ERROR(QStringLiteral("Error while downloading component %1 from repository").arg(component));
        return RestResult::kFailed;
    }
    // The controller gave the file; this host could not keep it.
    ORV_LOG_ERROR(QStringLiteral("Error while downloading component %1 from repository: writing %2 on the local disk "
                                 "failed (%3)")
                      .arg(component, destination, QString::fromLocal8Bit(std::strerror(localError))));
    return localError == ENOSPC || localError == EDQUOT ? RestResult::kLocalDiskFull : RestResult::kFailed;
}
