// The value check of every settings key on any text: no crash, no hang; a
// refused value is left as it was, an accepted one passes its check again.
#include "commands/command.h"
#include "fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 8192)
        return 0;
    const int keyIndex = data[0] % 32 - 2;  // a few indexes outside the tables too
    const QString original = orvfuzz::text(data + 2, size - 2);
    QString value = original;
    if (!CCommand::validateOptionValue(keyIndex, value, true)) {
        if (value != original)
            orvfuzz::fail("a refused value was changed", original);
    } else {
        QString again = value;
        if (!CCommand::validateOptionValue(keyIndex, again, true))
            orvfuzz::fail("an accepted value fails its check", original + QStringLiteral(" -> ") + value);
    }
    CCommand::isInternalOptionAllowed(keyIndex, original, data[1] & 1, true);
    QString force = original;
    CCommand::parseForceOptions(force);
    CCommand::parseOptionalComponents(original);
    return 0;
}
