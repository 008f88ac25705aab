// A file path in a blob-store command (CKOXAdapter::performRestOperation
// with kRedfishOpZqGooey): the command is split at blanks, so a path that
// holds one would be read as further words.
#pragma once

#include <QString>

namespace BlobPath {

// True when the path can stand in a blob command as one word.
bool fitsCommand(const QString& path);

}  // namespace BlobPath
