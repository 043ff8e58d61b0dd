// Element nesting told from XML text: what counts as a level and what does not; the keys
// numbered for libplist, and the numbers taken off again.
#include "platform/plist/XmlPlistScreen.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "testing/TestName.h"

namespace platform::plist {
namespace {

// A count of zero or less gives an empty string.
std::string Repeated(const std::string& text, int count) {
    std::string all;
    for (int i = 0; i < count; ++i)
        all += text;
    return all;
}

// PrintTo is found by gtest through the argument's type and prints the case's name in place of a
// dump of the object's bytes.
struct ScreenCase {
    friend void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.what; }
    const char* what;
    std::string xml;
    bool within;  // three levels at most
};

class XmlNesting : public ::testing::TestWithParam<ScreenCase> {};

// With a limit of 3, plist, array and string just fit: a text-holding element is a level like a
// container.
TEST_P(XmlNesting, CountsOnlyTheElementsThatOpenALevel) {
    EXPECT_EQ(XmlPlistNestsWithin(GetParam().xml.data(), GetParam().xml.size(), 3), GetParam().within);
}

// The cases with 1000 siblings fail if a closing or empty tag leaves the depth raised. Tags in
// comments and CDATA, and a quoted ">", must not be taken for markup. In the last case the fourth
// opening tag already passes the limit.
INSTANTIATE_TEST_SUITE_P(
    Documents, XmlNesting,
    ::testing::Values(
        ScreenCase{"three levels", "<plist><array><string>x</string></array></plist>", true},
        ScreenCase{"four levels", "<plist><array><array><string>x</string></array></array></plist>", false},
        ScreenCase{"siblings side by side", "<plist><array>" + Repeated("<array><string/></array>", 1000) +
                                                "</array></plist>",
                   true},
        ScreenCase{"empty elements", "<plist><array>" + Repeated("<array/>", 1000) + "</array></plist>", true},
        ScreenCase{"declaration doctype and comment",
                   "<?xml version=\"1.0\"?><!DOCTYPE plist PUBLIC \"-//x//DTD PLIST 1.0//EN\" \"x.dtd\">"
                   "<plist><!-- " + Repeated("<array>", 10) + " --><array><true/></array></plist>",
                   true},
        ScreenCase{"character data", "<plist><array><string><![CDATA[" + Repeated("<dict>", 10) +
                                         "]]></string></array></plist>",
                   true},
        ScreenCase{"quoted greater than in an attribute",
                   "<plist version=\"1>0\"><array a='>/'><string>x</string></array></plist>", true},
        ScreenCase{"a million deep", Repeated("<array>", 1000000) + Repeated("</array>", 1000000), false}),
    [](const auto& info) { return zv::testing::TestName(info.param.what); });


// Numbers count up from 0 in document order. The empty key element takes none, so the key after it
// gets 2. The keys element merely begins with the same letters, and a key that already reads "7:b"
// is numbered like the rest and becomes "1:7:b".
TEST(XmlKeyNumbers, EveryKeyElementIsNumberedAndNothingElse) {
    const std::string xml = "<?xml version=\"1.0\"?><!-- <key>c</key> --><plist><dict>"
                            "<key>a</key><string><![CDATA[<key>x</key>]]></string>"
                            "<key  >7:b</key><keys>k</keys><key/><key>\n c</key></dict></plist>";
    EXPECT_EQ(NumberXmlPlistKeys(xml), "<?xml version=\"1.0\"?><!-- <key>c</key> --><plist><dict>"
                                       "<key>0:a</key><string><![CDATA[<key>x</key>]]></string>"
                                       "<key  >1:7:b</key><keys>k</keys><key/><key>2:\n c</key></dict></plist>");
    // A tag cut off by the end of the text is copied as it stands.
    EXPECT_EQ(NumberXmlPlistKeys("<plist><key"), "<plist><key");
}

// A number is one or more digits followed at once by a colon, and just the first is removed:
// "0:7:b" gives back "7:b", the key as it was before numbering. With no digits, another character
// among them, or no colon, the text stays whole.
TEST(XmlKeyNumbers, TheNumberComesOffAndNothingMore) {
    EXPECT_EQ(WithoutKeyNumber("12:CFBundleVersion"), "CFBundleVersion");
    EXPECT_EQ(WithoutKeyNumber("0:7:b"), "7:b");
    EXPECT_EQ(WithoutKeyNumber("0:"), "");
    EXPECT_EQ(WithoutKeyNumber(":a"), ":a");
    EXPECT_EQ(WithoutKeyNumber("1a:b"), "1a:b");
    EXPECT_EQ(WithoutKeyNumber("plain"), "plain");
}

}  // namespace
}  // namespace platform::plist
