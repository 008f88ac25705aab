// A REST request body as it may be written to a log.
#pragma once

#include <QString>

// The values of members named like a password, pass phrase, key or token
// (any case, at any depth) and the user and password of every URL inside a
// value become the secret mask. Text that is not JSON keeps its form with
// the same masking done on the text.
QString maskRequestContentForLog(const QString& content);
