// CGlobal: Zip archive extraction.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace CGlobal {

// 0 when every entry was unpacked, else 1 with the first reason logged
// also in `why` (when given).
int extractZip(const QString& zipPath, const QString& targetDirectory, QString* why = nullptr);

}  // namespace CGlobal
