/*
 * Converts between settings file text and parameters: a "[<KEY>]" line and the value line after it
 * become one intent with name, index and value, and text() writes the same layout from blocks.
 * readSettings loads the bytes through readFile, with a size limit, and passes them to read. That
 * parser resolves each key in tables built once and has CCommand check the value. It is all or
 * nothing: the caller's list is filled only after the last line has passed. Values go through
 * loggedValue before they reach a log message or the list of skipped values.
 */
#include "commands/settingsfile.h"

#include "commands/command.h"
#include "orv/baseconstants.h"
#include "orv/globalfiles.h"
#include "orv/globalstaging.h"
#include "orv/log.h"

#include <QHash>
#include <QTextCodec>

namespace {

const QString kKeyStart = QStringLiteral("[<");
const QString kKeyEnd = QStringLiteral(">]");

struct KeyTables {
    QHash<QString, int> publicKeys;
    QHash<QString, int> internalKeys;
    KeyTables() { CCommand::initSetKeyTable(publicKeys, internalKeys); }
};

const KeyTables& keyTables()
{
    // Built on the first call and shared from then on; C++ makes the initialisation of a local
    // static thread-safe.
    static const KeyTables tables;
    return tables;
}

bool refuse(const QString& message)
{
    ORV_LOG_INFO(message);
    return false;
}

bool isComment(const QString& line)
{
    // An empty line counts as a comment, so it can never serve as a key's value.
    return line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QStringLiteral("//"));
}

bool isKeyLine(const QString& line)
{
    return line.startsWith(kKeyStart) && line.endsWith(kKeyEnd);
}

// Between the first "[<" and the last ">]", trimmed.
QString keyOf(const QString& line)
{
    // For "[<MODE>]" end is 6 and start is 2, which gives "MODE". For "[<>]" both are 2 and the
    // result is empty, which read refuses.
    const int end = line.lastIndexOf(kKeyEnd);
    const int start = line.indexOf(kKeyStart) + kKeyStart.size();
    return end > start ? line.mid(start, end - start).trimmed() : QString();
}

bool isUtf8Text(const QByteArray& bytes)
{
    // A zero byte is valid UTF-8, so the decoder below would not object to it.
    if (bytes.contains('\0'))
        return false;
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // remainingChars catches a multi-byte character cut off at the end of the data, which is not
    // counted as invalid.
    return state.invalidChars == 0 && state.remainingChars == 0;
}

}  // namespace

namespace SettingsFile {

// Keeps a value on one line, since read would take a second line for another value or a key. Each
// character is replaced singly, so "a\r\nb" gets two spaces.
QString writtenValue(const QString& value)
{
    QString written = value;
    for (QChar& c : written)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            c = QLatin1Char(' ');
    return written;
}

QString text(const QList<Block>& blocks)
{
    QString out;
    for (const Block& block : blocks) {
        const QString value = writtenValue(block.value);
        if (value != block.value)
            ORV_LOG_WARN(
                QStringLiteral("The value of %1 holds a line break; it is written as one line").arg(block.key));
        out += kKeyStart + block.key + kKeyEnd + QLatin1Char('\n') + value + QLatin1Char('\n');
    }
    return out;
}

int keyIndex(const QString& key)
{
    // The lookup is exact and finds only the spelling held in the tables, so read converts the key
    // to upper case first. A public key takes precedence over an internal one of the same name.
    const KeyTables& tables = keyTables();
    return tables.publicKeys.value(key, tables.internalKeys.value(key, -1));
}

bool validateValue(int keyIndex, QString& value, bool silent)
{
    if (keyIndex == -1)
        return false;
    return CCommand::validateOptionValue(keyIndex, value, silent);
}

QString loggedValue(int keyIndex, const QString& value)
{
    // An empty credential is returned as it is, so a log still shows that none was given.
    if (keyIndex == CCommand::kKeyVmoUserName || keyIndex == CCommand::kKeyVmoPassword)
        return value.isEmpty() ? value : kSecretMask;
    QString masked = value;
    CGlobal::maskUriCredentials(masked);
    return masked;
}

bool read(const QByteArray& bytes, bool silent, HIntentList& parameters, QList<SkippedValue>* skipped)
{
    // Cleared before any check, so a refused file leaves the caller with empty lists and not with
    // old entries.
    parameters.clear();
    if (skipped)
        skipped->clear();
    if (bytes.size() > kMaxFileBytes)
        return refuse(QStringLiteral("The settings file holds more than %1 bytes").arg(kMaxFileBytes));
    if (!isUtf8Text(bytes))
        return refuse(QStringLiteral("The settings file is not UTF-8 text"));
    HIntentList read;
    HSharedPtr current;
    bool valueExpected = false;
    int keyIndexOfCurrent = -1;
    QString keyOfCurrent;
    QList<SkippedValue> skippedValues;
    SkippedValue pending;
    int lineNumber = 0;
    for (const QByteArray& raw : bytes.split('\n')) {
        // Counting starts at 1, which leaves 0 in pending.line to mean that nothing is pending.
        ++lineNumber;
        if (raw.size() > kMaxLineBytes)
            return refuse(QStringLiteral("The settings file has a line of more than %1 bytes").arg(kMaxLineBytes));
        const QString line = QString::fromUtf8(raw).trimmed();
        if (isComment(line)) {
            // The key's value, unless a value line follows (a remark
            // between a key and its value).
            if (valueExpected && !line.isEmpty() && pending.line == 0)
                pending = {lineNumber, keyOfCurrent, loggedValue(keyIndexOfCurrent, line)};
            continue;
        }
        // A remark after a key counts as a skipped value only if another key or the end of the
        // file follows. A value line shows it was just a remark, and pending is reset.
        if (pending.line != 0 && isKeyLine(line))
            skippedValues.append(pending);
        pending = SkippedValue();
        if (isKeyLine(line)) {
            const QString key = keyOf(line).toUpper();
            if (key.isEmpty())
                return refuse(QStringLiteral("Parameter name is an empty string; config file incorrect"));
            const int index = keyIndex(key);
            if (index == -1)
                return refuse(QStringLiteral("Parameter name %1 is invalid").arg(key));
            // A key that never received its value is dropped.
            current = HSharedPtr::create();
            current->setString(QStringLiteral("parameter_name"), key);
            current->setInteger(QStringLiteral("parameter_index"), index);
            keyOfCurrent = key;
            keyIndexOfCurrent = index;
            valueExpected = true;
            continue;
        }
        if (!valueExpected)
            return refuse(QStringLiteral("Parameter followed by multiple values"));
        // The check works on this copy and may change it; the refusal below reports the line as
        // read.
        QString value = line;
        if (!validateValue(keyIndexOfCurrent, value, silent))
            return refuse(QStringLiteral("Parameter value %1 for parameter %2 is invalid")
                              .arg(loggedValue(keyIndexOfCurrent, line), keyOfCurrent));
        current->setString(QStringLiteral("parameter_value"), value);
        read.append(current);
        valueExpected = false;
    }
    if (pending.line != 0)
        skippedValues.append(pending);
    parameters = read;
    if (skipped)
        *skipped = skippedValues;
    return true;
}

bool readFile(const QString& path, bool followLink, QByteArray& bytes, QString& why, qint64 maxBytes)
{
    QString reason;
    if (CGlobal::readBoundedFile(path, maxBytes, bytes, &reason, followLink))
        return true;
    why = QStringLiteral("%1: %2").arg(path, reason);
    return false;
}

bool readSettings(const QString& path, bool followLink, bool silent, HIntentList& parameters,
                  QList<SkippedValue>* skipped)
{
    parameters.clear();
    QByteArray bytes;
    QString why;
    if (!readFile(path, followLink, bytes, why)) {
        ORV_LOG_INFO(QStringLiteral("File read operation failed: %1").arg(why));
        return false;
    }
    return read(bytes, silent, parameters, skipped);
}

}  // namespace SettingsFile
