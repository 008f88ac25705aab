// Stable names of parameterised cases in test listings: the case's text with
// every character that a test name cannot hold turned into "_", after the
// case's index, so that equal texts stay apart.
#pragma once

#include <cctype>
#include <gtest/gtest.h>
#include <string>

namespace orvtest {

inline std::string caseName(size_t index, const std::string& text)
{
    std::string name = std::to_string(index);
    for (char c : text)
        name += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return name;
}

// For INSTANTIATE_TEST_SUITE_P: names each case by the text that textOf gives.
template <typename Case, typename TextOf> auto caseNames(TextOf textOf)
{
    return [textOf](const testing::TestParamInfo<Case>& info) {
        return caseName(info.index, std::string("_") + textOf(info.param));
    };
}

}  // namespace orvtest
