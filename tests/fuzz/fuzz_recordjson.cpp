// JSON text to a record, and the record to JSON and back: a record that
// was read writes a text that reads back into a record writing the same.
// An array of no member kind is refused with std::runtime_error.
#include "fuzzinput.h"
#include "orv/chintent.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    HSharedPtr first;
    try {
        first = CHIntent::fromJson(orvfuzz::text(data, size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    if (!first)
        return 0;
    const QString written = first->toJson();
    // Members without a name are dropped, and an empty object reads as none.
    if (written == QLatin1String("{}"))
        return 0;
    const HSharedPtr back = CHIntent::fromJson(written);
    if (!back)
        orvfuzz::fail("written JSON does not read back", written);
    const QString again = back->toJson();
    if (again != written)
        orvfuzz::fail("JSON round trip differs", written + QStringLiteral("\n---\n") + again);
    return 0;
}
