// A blob namespace's listing searched for a configure program's keys: no
// crash, no hang; the keys taken are whole lines of the listing, the bare
// key alone or the chunks numbered 1 to N in that order.
#include "deploy/configurecommandexecutor.h"
#include "fuzzinput.h"

#include <QByteArray>
#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    const QByteArray listing(reinterpret_cast<const char*>(data), int(size));
    for (const char* type : {"BIOS", "STORAGE"}) {
        const QString joined = QString::fromLatin1(type) == QLatin1String("BIOS")
                                   ? QStringLiteral("biosActuatorZIP")
                                   : QStringLiteral("localStorageActuatorZIP");
        QStringList keys;
        QString why;
        if (!CConfigureCommandExecutor::programKeys(listing, QString::fromLatin1(type), keys, &why)) {
            if (why.isEmpty())
                orvfuzz::fail("a refusal without a reason");
            continue;
        }
        if (keys.size() == 1 && keys.first() == joined)
            continue;
        for (int i = 0; i < keys.size(); ++i)
            if (keys.at(i) != joined + QString::number(i + 1))
                orvfuzz::fail("a chunk out of its place", keys.at(i));
    }
    return 0;
}
