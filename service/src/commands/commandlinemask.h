// Command-line text as it may be written to a log: every log line that
// carries argument text passes it through here first.
#pragma once

#include <QString>

// Splits at single blanks and rebuilds the text piece by piece: the values of
// VMOUSERNAME and VMOPASSWORD (keys in any case) become the secret mask, and
// credentials inside any other value (or a piece without "=") are masked as
// in a URI. The parameter records themselves keep the real values.
QString maskCommandLineText(const QString& text);
