#pragma once
// Names for the rows of a parameterized suite. Without them gtest names a row by
// its index and lists it by its printed value, raw bytes for most rows, which
// change from run to run; ctest takes its test names from that list.

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace kx::test {

// The row's index, then the words of `text`: its runs of ASCII letters and digits,
// with + - * / $ % spelled out, joined by underscores and cut after about 40
// characters. Valid as a gtest name, unique within the suite, the same in every
// run, and never all digits (ctest would list an all-digit name by the printed row).
inline std::string caseName(size_t index, std::string_view text) {
    std::string words;
    auto add = [&](std::string_view word) {
        if (!words.empty() && words.back() != '_') words += '_';
        words += word;
    };
    for (char c : text) {
        if (words.size() >= 40) break;
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && std::isalnum(u)) {
            words += c;
            continue;
        }
        switch (c) {
            case '+':
                add("plus");
                break;
            case '-':
                add("minus");
                break;
            case '*':
                add("times");
                break;
            case '/':
                add("over");
                break;
            case '$':
                add("dollar");
                break;
            case '%':
                add("percent");
                break;
            default:
                break;
        }
        if (!words.empty() && words.back() != '_') words += '_';
    }
    while (!words.empty() && words.back() == '_') words.pop_back();
    return std::to_string(index) + "_" + (words.empty() ? "empty" : words);
}

// A name generator for INSTANTIATE_TEST_SUITE_P naming each row by its text
// member `field`: `test::NamedBy<&Row::text>()`.
template <auto field>
struct NamedBy {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return caseName(info.index, info.param.*field);
    }
};

}  // namespace kx::test
