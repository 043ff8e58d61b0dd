// A GoogleTest name made from a case's own words, for the name generators of parameterised
// tests. Without a generator CTest registers each case under the parameter as GoogleTest prints
// it, which for a record is its raw bytes, pointers included: names that change from build to
// build and that no -R can pick. A name from the case's words stays put and says what it tests.
//
//   INSTANTIATE_TEST_SUITE_P(Paths, WholeDiskName, ::testing::Values(...),
//                            [](const auto& info) { return zv::testing::TestName(info.param.path); });
//
//   TestName("/dev/disk3s1") == "DevDisk3s1"    TestName("not root") == "NotRoot"
//   TestName("") == "Empty"                     TestName("14.2") == "Case142"
//
// Each run of ASCII letters and digits starts with a capital letter; everything else is left
// out. A name never starts with a digit, which CTest would take for a case's index.
#pragma once

#include <string>
#include <string_view>

namespace zv::testing {

inline std::string TestName(std::string_view words) {
    std::string name;
    bool wordStart = true;
    for (const char c : words) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit) {
            wordStart = true;
            continue;
        }
        name.push_back(wordStart && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        wordStart = false;
    }
    if (name.empty())
        return "Empty";
    if (name.front() >= '0' && name.front() <= '9')
        return "Case" + name;
    return name;
}

}  // namespace zv::testing
