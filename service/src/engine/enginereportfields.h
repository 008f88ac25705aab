// How the program reads the update engine's XML reports once the record
// model has read them: a repeated element is a list, a single one a record
// or a text, and every value the program reads is a leaf's text.
#pragma once

#include "orv/chintent.h"

#include <QString>
#include <QStringList>

namespace EngineReportFields {

// A report takes some eight times its size in memory once read, and the
// engine's reports stay well below a megabyte: a larger file is refused,
// so a runaway report cannot take the agent's memory.
constexpr qint64 kMaxReportBytes = 16 * 1024 * 1024;

// The report's root record; null when the file is missing, not a regular
// file, larger than kMaxReportBytes or unreadable (each but the first
// logged), or not XML. The file is opened once and judged on its
// descriptor.
HSharedPtr load(const QString& path);

// A nested record is CHIntent::getHIntentByPath: null when a step is missing
// or is not a single record.
// The records of a list element; one that occurs once is a list of one.
HIntentList recordsAt(const CHIntent& record, const QString& name);
// A leaf's text; empty when missing or not a text. hasText tells which.
QString text(const CHIntent& record, const QString& name, bool* hasText = nullptr);
// Missing, empty, "0" and "false" (any case) are false; any other text true.
bool flag(const CHIntent& record, const QString& name);
// A decimal number; a text that is not a number counts as 0, a missing
// element is CHIntent::kMissingLongLong. isNumber tells a real 0 from those.
qlonglong integer(const CHIntent& record, const QString& name, bool* isNumber = nullptr);

}  // namespace EngineReportFields
