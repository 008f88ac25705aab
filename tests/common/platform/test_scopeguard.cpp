// The scope guard: its release runs once on every way out of the scope; one
// that throws while another exception leaves the scope is dropped (else the
// process would end) and the first error reaches the caller.
#include "orv/scopeguard.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(ScopeGuard, ReleasesOnceOnEveryWayOut)
{
    int released = 0;
    const auto count = [&released] { ++released; };
    {
        const CScopeGuard guard(count);
    }
    EXPECT_EQ(released, 1);
    {
        CScopeGuard guard(count);
        guard.release();
        guard.release();
    }
    EXPECT_EQ(released, 2);
    {
        CScopeGuard guard(count);
        guard.dismiss();
    }
    EXPECT_EQ(released, 2);

    try {
        const CScopeGuard guard([&released] {
            ++released;
            throw std::runtime_error("the release's");
        });
        throw std::runtime_error("the scope's");
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the scope's");
    }
    EXPECT_EQ(released, 3);

    // Called by hand, the release hands on what it throws, and only once.
    CScopeGuard guard([&released] {
        ++released;
        throw std::runtime_error("the release's");
    });
    EXPECT_THROW(guard.release(), std::runtime_error);
    EXPECT_EQ(released, 4);
}
