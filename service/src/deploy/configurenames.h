// The texts CONFIGURE compares and writes: the task types, as the pages
// give them (compared with sameText), and the result that both the task run
// and the recovery of an abandoned task write.
#pragma once

#include <QString>

namespace ConfigureNames {

inline const QString kBios = QStringLiteral("BIOS");
inline const QString kStorage = QStringLiteral("STORAGE");
inline const QString kUnableToRunScript = QStringLiteral("UnableToRunScript");

}  // namespace ConfigureNames
