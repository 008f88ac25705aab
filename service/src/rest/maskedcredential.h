// Credentials kept in memory in the masked form of CGlobal::maskString, so
// that no clear copy of a user name, password or pass phrase lives longer
// than the call that needs it.
#pragma once

#include "orv/mallocblock.h"

#include <QString>

namespace RestCredentials {

// The masked form of a text; empty for an empty text. The UTF-8 copy made
// on the way is wiped.
QString mask(const QString& plain);
// The clear UTF-8 text, wiped and freed when the block goes; null for an
// empty text or one that does not unmask.
CGlobal::SecretBlock<char> unmask(const QString& masked);
// The same as a QString; empty when it does not unmask.
QString unmaskedText(const QString& masked);

}  // namespace RestCredentials
