// The record condition parser on any text: no crash, no leak, no hang.
#include "fuzzinput.h"
#include "orv/conditionparser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    CConditionParser(orvfuzz::text(data, size)).parse();
    return 0;
}
