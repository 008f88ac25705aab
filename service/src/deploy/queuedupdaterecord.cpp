/*
 * Keeps a small JSON file on the host that tells the next start which queue item a walk had in
 * hand. load answers anything it cannot use with an empty record or a more cautious phase, so a
 * caller needs no error path for reading. The fields are changed in memory only; save writes them
 * whole or removes the file. The phase decides which members save writes and load relies on, so
 * both must change together.
 */
#include "deploy/queuedupdaterecord.h"

#include "orv/fixedpaths.h"
#include "orv/globalfiles.h"
#include "orv/log.h"
#include "orv/privatefile.h"
#include "orv/recordtext.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace {

const QString kItem = QStringLiteral("Item");
const QString kPhase = QStringLiteral("Phase");
const QString kBody = QStringLiteral("Body");
const QString kRebootNeed = QStringLiteral("RebootNeed");
const QString kInstallBoot = QStringLiteral("InstallBoot");
const QString kRebootAsked = QStringLiteral("RebootAskedBoot");
constexpr qint64 kLargest = 64 * 1024;
// Indexed by the enumerators of Phase, so order and count must match the enum. The empty text
// stands for None and is never matched on loading.
const char* const kPhases[] = {"", "started", "installing", "outcome"};

QString path()
{
    return QString::fromLatin1(FixedPaths::kQueuedUpdateRecord);
}

}  // namespace

QString CQueuedUpdateRecord::phaseText(Phase phase)
{
    return QLatin1String(kPhases[int(phase)]);
}

CQueuedUpdateRecord CQueuedUpdateRecord::load()
{
    CQueuedUpdateRecord record;
    const QFileInfo info(path());
    // exists() follows links, so a dangling link counts as missing; the second test sends it to
    // the logged refusal below.
    if (!info.exists() && !info.isSymLink())
        return record;
    QFile file(path());
    if (!info.isFile() || info.isSymLink() || info.size() > kLargest || !file.open(QIODevice::ReadOnly)) {
        ORV_LOG_ERROR(QStringLiteral("The walk's record %1 is not a regular file of at most %2 bytes; it is not used")
                          .arg(path())
                          .arg(kLargest));
        return record;
    }
    const HSharedPtr stored = CHIntent::fromJson(QString::fromUtf8(file.read(kLargest)));
    if (!stored) {
        ORV_LOG_ERROR(QStringLiteral("The walk's record %1 holds no record; it is not used").arg(path()));
        return record;
    }
    bool ok = false;
    const QString phase = recordText(stored, kPhase);
    // A text that matches no name leaves the phase at None; "installing" matches index 2, which is
    // Phase::Installing.
    for (int i = 1; i < int(sizeof kPhases / sizeof *kPhases); ++i)
        if (phase == QLatin1String(kPhases[i]))
            record.phase = Phase(i);
    record.item = recordText(stored, kItem);
    if (record.item.isEmpty())
        record.phase = Phase::None;
    record.body = stored->getHIntentValue(kBody, ok);
    record.rebootNeed = stored->getBoolValue(kRebootNeed, ok) && ok;
    record.installBoot = recordText(stored, kInstallBoot);
    record.rebootAskedBoot = recordText(stored, kRebootAsked);
    // An outcome without its body cannot be written back, so the item falls back to the phase
    // whose outcome is unknown.
    if (record.phase == Phase::Outcome && !record.body)
        record.phase = Phase::Installing;
    return record;
}

bool CQueuedUpdateRecord::save(int* error) const
{
    if (phase == Phase::None && rebootAskedBoot.isEmpty()) {
        const QFileInfo info(path());
        if ((!info.exists() && !info.isSymLink()) || CGlobal::removeFile(path()))
            return true;
        // A failure never reports 0, even when errno was left unset.
        if (error)
            *error = errno != 0 ? errno : EIO;
        return false;
    }
    CHIntent stored;
    if (phase != Phase::None) {
        stored.setString(kItem, item);
        stored.setString(kPhase, phaseText(phase));
        // An Outcome without a body is saved as its phase alone, which load then reads as
        // Installing.
        if (phase == Phase::Outcome && body) {
            stored.setHIntent(kBody, body, false);
            stored.setBool(kRebootNeed, rebootNeed);
            stored.setString(kInstallBoot, installBoot);
        }
    }
    if (!rebootAskedBoot.isEmpty())
        stored.setString(kRebootAsked, rebootAskedBoot);
    CPrivateFile file(path());
    if (file.stage(stored.toJson().toUtf8()) && file.commit())
        return true;
    ORV_LOG_ERROR(QStringLiteral("The walk's record %1 cannot be written: %2")
                      .arg(path(), QString::fromLocal8Bit(std::strerror(file.error()))));
    if (error)
        *error = file.error() != 0 ? file.error() : EIO;
    return false;
}

bool CQueuedUpdateRecord::holds(const QString& uri) const
{
    // Case is ignored here as in the walk's check for tasks listed twice.
    return phase != Phase::None && !uri.isEmpty() && item.compare(uri, Qt::CaseInsensitive) == 0;
}

void CQueuedUpdateRecord::clearItem()
{
    // Changes only the memory; the file keeps the item until save is called.
    item.clear();
    phase = Phase::None;
    body.clear();
    rebootNeed = false;
    installBoot.clear();
}
