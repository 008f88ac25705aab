// The controller's error bodies ("@Message.ExtendedInfo").
#pragma once

#include <QByteArray>

// Keeps the "MessageId" of the first "@Message.ExtendedInfo" entry of a
// controller error body in g_vmoErrorMessageId for the commands to publish;
// leaves it as it was when the body holds no such text.
void keepControllerMessageId(const QByteArray& response);
