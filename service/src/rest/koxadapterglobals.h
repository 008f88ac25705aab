// Process-wide state of the controller REST client.
#pragma once

#include <QString>

// Message identifier of the controller's answer to the last failed REST
// operation; empty until one fails.
extern QString g_vmoErrorMessageId;
