/*
 * Sends stderr where stdout goes; it needs a shell to interpret it.
 */
#include "orv/shellconstants.h"

const QString kStderrToStdout = QStringLiteral("2>&1");
