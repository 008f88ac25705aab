// Registry message identifiers of the program's message codes.
#pragma once

#include <QString>

// The bare MessageId of a message code, or the empty text.
QString messageIdForCode(int code);
