/*
 * Checks how free text becomes a name usable for a parameterised test.
 */
#include "testing/TestName.h"

#include <gtest/gtest.h>

namespace zv::testing {
namespace {

TEST(TestNameTest, KeepsTheWordsOfTheCaseAsOneValidName) {
    struct Case {
        const char* words;
        const char* name;
    };
    // Each word's first letter is raised and the rest kept; other bytes are dropped. No usable
    // character gives "Empty", and a leading digit gets "Case" in front, as "14.2" becomes
    // "Case142".
    const Case cases[] = {
        {"not root", "NotRoot"},
        {"/dev/disk3s1", "DevDisk3s1"},
        {"a path differing in letter case", "APathDifferingInLetterCase"},
        {"ABC", "ABC"},
        {"mixedCase words", "MixedCaseWords"},
        {"caf\xC3\xA9 \x01 #$%", "Caf"},
        {"", "Empty"},
        {"##", "Empty"},
        {"14.2", "Case142"},
        {"v14.2", "V142"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TestName(c.words), c.name) << c.words;
    }
}

}  // namespace
}  // namespace zv::testing
