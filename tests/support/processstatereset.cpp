// Every test of a program that links the process state starts from the
// state the process starts with (the system's clock included), whatever a
// test before it in the same process left. The link keeps this object with
// --undefined: nothing calls into it.
#include "orv/processstate.h"

#include <gtest/gtest.h>

namespace {

class ProcessStateReset : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo&) override { orvState().reset(); }
};

const bool g_processStateResetWired = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateReset);
    return true;
}();

}  // namespace

extern "C" void orvProcessStateResetInit() {}
