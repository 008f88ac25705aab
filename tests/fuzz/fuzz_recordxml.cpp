// The three XML layouts to a record, and back: the first byte picks the
// layout. A record that was read and that the writer accepts writes a text
// that reads back. The typed layout keeps everything, so its text reads back
// into a record writing the same text; the other two keep the white space
// between child elements as text, which the writer's indentation adds to.
#include "fuzzinput.h"
#include "orv/chintent.h"

namespace {

HSharedPtr readLayout(int layout, const QString& text)
{
    switch (layout) {
    case 0:
        return CHIntent::fromXml(text);
    case 1:
        return CHIntent::fromTypedXml(text);
    default:
        return CHIntent::fromXmlByClass(text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 16384)
        return 0;
    const int layout = data[0] % 3;
    // The typed layout has a writer of its own; the others write attributes.
    const bool attributeLayout = layout != 1;
    const HSharedPtr first = readLayout(layout, orvfuzz::text(data + 1, size - 1));
    if (!first)
        return 0;
    QString error;
    const QString written = first->toXml(attributeLayout, &error);
    if (written.isEmpty())
        return 0;  // a record the writer refuses, with its reason
    const HSharedPtr back = readLayout(layout, written);
    if (!back)
        orvfuzz::fail("written XML does not read back", written);
    const QString again = back->toXml(attributeLayout, &error);
    if (layout == 1 && again != written)
        orvfuzz::fail("XML round trip differs", written + QStringLiteral("\n---\n") + again);
    return 0;
}
