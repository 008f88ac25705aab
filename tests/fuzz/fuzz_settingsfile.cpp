// The settings file reader on any bytes, and the writer and reader round
// trip. No crash, leak or hang; a read that succeeds gives only keys of the
// two tables, with values that pass their check and stay as they are in
// their normal form. Values taken from the input, written by the export's
// text function, read back equal, except those the reader's own rules lose
// (empty, a comment, a key line, a line over the bound).
#include "commands/command.h"
#include "commands/settingsfile.h"
#include "fuzzinput.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <algorithm>

#include <utility>
#include <vector>

namespace {

std::vector<std::pair<QString, int>> allKeys()
{
    QHash<QString, int> publicKeys;
    QHash<QString, int> internalKeys;
    CCommand::initSetKeyTable(publicKeys, internalKeys);
    std::vector<std::pair<QString, int>> keys;
    for (auto it = publicKeys.cbegin(); it != publicKeys.cend(); ++it)
        keys.emplace_back(it.key(), it.value());
    for (auto it = internalKeys.cbegin(); it != internalKeys.cend(); ++it)
        keys.emplace_back(it.key(), it.value());
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return keys;
}

bool isIntegerKey(int keyIndex)
{
    return keyIndex == CCommand::kKeyPollingIntervalInMinutes || keyIndex == CCommand::kKeyRebootDelay ||
           keyIndex == CCommand::kKeyStageRetryCount || keyIndex == CCommand::kKeyZqDqmPid;
}

// What the reader's rules keep of a value written on its own line.
bool survives(const QString& line)
{
    return !line.isEmpty() && !line.startsWith(QLatin1Char('#')) && !line.startsWith(QStringLiteral("//")) &&
           !(line.startsWith(QStringLiteral("[<")) && line.endsWith(QStringLiteral(">]"))) &&
           line.toUtf8().size() <= SettingsFile::kMaxLineBytes;
}

void checkRead(const HIntentList& parameters, const QString& input)
{
    for (const HSharedPtr& p : parameters) {
        bool ok = false;
        const QString name = p->getStringValue(QStringLiteral("parameter_name"), ok);
        const int index = p->getInt(QStringLiteral("parameter_index"), ok);
        if (!ok || SettingsFile::keyIndex(name) != index)
            orvfuzz::fail("a key outside the tables", name);
        const QString value = p->getStringValue(QStringLiteral("parameter_value"), ok);
        QString again = value;
        if (!CCommand::validateOptionValue(index, again, true) || again != value)
            orvfuzz::fail("a value that is not in its normal form", name + QLatin1Char('=') + value + input.left(0));
    }
}

void checkRoundTrip(const uint8_t* data, size_t size)
{
    static const std::vector<std::pair<QString, int>> keys = allKeys();
    const QStringList lines = orvfuzz::text(data + 1, size - 1).split(QLatin1Char('\n'));
    QList<SettingsFile::Block> blocks;
    QStringList expected;
    for (int i = 0; i < lines.size() && i < 64; ++i) {
        const auto& key = keys[size_t(data[0] + i) % keys.size()];
        QString value = lines.at(i);
        if (!CCommand::validateOptionValue(key.second, value, true))
            continue;
        // The export writes an integer member as its number; the check
        // takes any other text as 0, which blanks could turn into a number.
        bool number = false;
        value.toInt(&number);
        if (isIntegerKey(key.second) && !number)
            continue;
        QString read = SettingsFile::writtenValue(value).trimmed();
        if (!survives(read))
            continue;
        if (!CCommand::validateOptionValue(key.second, read, true))
            orvfuzz::fail("a written value fails its check", key.first + QLatin1Char('=') + value);
        blocks.append({key.first, value});
        expected.append(read);
    }
    HIntentList parameters;
    if (!SettingsFile::read(SettingsFile::text(blocks).toUtf8(), true, parameters))
        orvfuzz::fail("a written file does not read", SettingsFile::text(blocks));
    if (parameters.size() != expected.size())
        orvfuzz::fail("a written file reads other keys", SettingsFile::text(blocks));
    for (int i = 0; i < expected.size(); ++i) {
        bool ok = false;
        if (parameters.at(i)->getStringValue(QStringLiteral("parameter_value"), ok) != expected.at(i) ||
            parameters.at(i)->getStringValue(QStringLiteral("parameter_name"), ok) != blocks.at(i).key)
            orvfuzz::fail("a written value reads back otherwise", blocks.at(i).key + QLatin1Char('=') + expected.at(i));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 2 * SettingsFile::kMaxFileBytes)
        return 0;
    // Through the file reader, from the target's own folder.
    static const QString file = orvfuzz::scratchFolder() + QStringLiteral("/settings.dat");
    orvfuzz::writeFile(file, data, size);
    QByteArray bytes;
    QString why;
    HIntentList parameters;
    if (SettingsFile::readFile(file, false, bytes, why)) {
        if (bytes != orvfuzz::bytes(data, size))
            orvfuzz::fail("the file reads otherwise");
        if (SettingsFile::read(bytes, true, parameters))
            checkRead(parameters, QString());
        else if (!parameters.isEmpty())
            orvfuzz::fail("a failed read left parameters");
    } else if (qint64(size) <= SettingsFile::kMaxFileBytes) {
        orvfuzz::fail("a regular file within the bound was refused", why);
    }
    checkRoundTrip(data, size);
    return 0;
}
