// The settings file of the export, the backups and the two imports: blocks
// of a "[<KEY>]" line and one value line. The writer and the one reader
// work on the file's text and bytes, so that neither needs a controller;
// the reader takes the keys of the settings-key tables and the values that
// pass their SET check, in the normal form that check gives them.
#pragma once

#include "orv/chintent.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace SettingsFile {

// A file above this size is no settings file: an export is a few kB.
constexpr qint64 kMaxFileBytes = 1024 * 1024;
// Nor is one with a longer line (the longest value, a reboot message, has
// 256 characters).
constexpr int kMaxLineBytes = 4096;

struct Block {
    QString key;
    QString value;
};

// The file's text: "[<", key, ">]", a line break, the value, a line break,
// block after block. A line break or NUL inside a value is written as a
// blank (logged): the reader takes one line per value.
QString text(const QList<Block>& blocks);
// What the writer makes of one value.
QString writtenValue(const QString& value);

// The key's index in the public, then the internal settings-key table (the
// key as given, compared exactly); -1 when neither holds it.
int keyIndex(const QString& key);
// The value check of one key: false for index -1, else that of the SET
// command line (printing its message unless silent), which may rewrite the
// value to its normal form.
bool validateValue(int keyIndex, QString& value, bool silent);
// The value as a log line may show it: the credential keys' values masked
// whole, credentials inside a URI masked.
QString loggedValue(int keyIndex, const QString& value);

// A value line that reads as a comment: the export writes a value that
// begins with "#" or "//" as it stands, and the format (older agents read
// it) skips such a line.
struct SkippedValue {
    int line = 0;  // from 1
    QString key;
    QString value;  // as a log line may show it
};

// The file's content into parameter records ("parameter_name" the key in
// upper case, "parameter_index", "parameter_value" in its normal form), in
// file order. Comments ("#", "//"), blank lines, a key without a value are
// skipped; a comment where a key's value was expected is also listed in
// skipped (when given). False at the first fault, logged: text that is not
// UTF-8 or holds NUL, more than kMaxFileBytes, a line over kMaxLineBytes,
// an empty or unknown key, a value without a key or a second value, an
// invalid value; the list is then empty.
bool read(const QByteArray& bytes, bool silent, HIntentList& parameters, QList<SkippedValue>* skipped = nullptr);

// The bytes of a settings file (or another file root reads back): a
// regular file, reached through a link only with followLink, of at most
// maxBytes, read without waiting on a pipe or device. False with why
// otherwise.
bool readFile(const QString& path, bool followLink, QByteArray& bytes, QString& why, qint64 maxBytes = kMaxFileBytes);

// readFile, then read: the parameters of a settings file; false (logged)
// when it cannot be read as one.
bool readSettings(const QString& path, bool followLink, bool silent, HIntentList& parameters,
                  QList<SkippedValue>* skipped = nullptr);

}  // namespace SettingsFile
