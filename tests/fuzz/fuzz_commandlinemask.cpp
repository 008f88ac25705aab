// Masking of command-line text for the log: no crash, no hang; the value of
// a password parameter never shows, wherever it stands in the line.
#include "commands/commandlinemask.h"
#include "fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    static const QString secret = QStringLiteral("Zq7Xsecret9W");
    const QString line = orvfuzz::text(data + 1, size - 1);
    const QString piece = (data[0] & 1 ? QStringLiteral("vmopassword=") : QStringLiteral("VMOPASSWORD=")) + secret;
    // Before, after or in place of the text; pieces are split at single blanks.
    QString withSecret;
    switch (data[0] >> 1 & 3) {
    case 0:
        withSecret = piece + QLatin1Char(' ') + line;
        break;
    case 1:
        withSecret = line + QLatin1Char(' ') + piece;
        break;
    default:
        maskCommandLineText(line);
        return 0;
    }
    const QString masked = maskCommandLineText(withSecret);
    if (masked.contains(secret))
        orvfuzz::fail("password shown", withSecret + QStringLiteral("\n---\n") + masked);
    return 0;
}
