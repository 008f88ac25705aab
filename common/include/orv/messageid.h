// Registry message identifiers of the program's message codes.
#pragma once

#include <QString>

// The bare MessageId of a message code (its row of ORV_MESSAGE_CODES in
// orv/messagecodes.h), or the empty text.
QString messageIdForCode(int code);
