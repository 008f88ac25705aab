/*
 * Refuses empty paths and those with any whitespace, tabs included.
 */
#include "rest/blobpath.h"

#include <algorithm>

bool BlobPath::fitsCommand(const QString& path)
{
    return !path.isEmpty() && std::none_of(path.cbegin(), path.cend(), [](QChar c) { return c.isSpace(); });
}
