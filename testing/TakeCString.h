// The text of a C string that a C library handed over, which it frees: so a test compares what
// a plain-function library returned without leaking it. "<NULL>" for no string at all, a text no
// real result of the tests is.
//
//   EXPECT_EQ(zv::testing::TakeCString(Escape_Comma("a,b")), "a\\,b");
#pragma once

#include <cstdlib>
#include <string>

namespace zv::testing {

inline std::string TakeCString(char* text) {
    std::string copy = text != nullptr ? text : "<NULL>";
    std::free(text);
    return copy;
}

}  // namespace zv::testing
