// CGlobal: Zip archive extraction.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace CGlobal {

int extractZip(const QString& zipPath, const QString& targetDirectory);

}  // namespace CGlobal
