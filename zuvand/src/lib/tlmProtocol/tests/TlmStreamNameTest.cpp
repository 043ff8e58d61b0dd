/*
 * Pins down the text form of stream names: pieces joined with '#', an optional number at the end,
 * and decoding back into three pieces. Encoding is checked by direct calls, decoding once per row
 * of a table that also supplies the test names.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "src/lib/tlmProtocol/TlmProtocol.h"
#include "testing/TestName.h"

namespace telemetry {
namespace {

// Index -1 means no index, while 0 is a real one and is written out. An empty client keeps its
// separator, so the id stays the third piece.
TEST(TlmStreamName, EncodesWithAnOptionalIndex) {
    EXPECT_EQ(TlmProtocol::EncodeStreamName("internal", "monitor", "ABC", -1), "internal#monitor#ABC");
    EXPECT_EQ(TlmProtocol::EncodeStreamName("internal", "monitor", "ABC", 0), "internal#monitor#ABC#0");
    EXPECT_EQ(TlmProtocol::EncodeStreamName("internal", "", "ABC", 17), "internal##ABC#17");
    EXPECT_EQ(TlmProtocol::s_internalType, "internal");
}

// One row of the decoding table; type, client and id are compared only when ok is true.
struct DecodeCase {
    friend void PrintTo(const DecodeCase& c, std::ostream* out) { *out << '"' << c.name << '"'; }
    const char* name;
    bool ok;
    const char* type;
    const char* client;
    const char* id;
};

class TlmStreamNameDecode : public ::testing::TestWithParam<DecodeCase> {};

// "internal#monitor#ABC" -> "InternalHashMonitorHashABC": every separator named, empty pieces too.
std::string CaseName(const DecodeCase& c) {
    std::string words;
    for (const char* p = c.name; *p != '\0'; ++p) {
        // GoogleTest needs unique names, and rows such as "internal#monitor" and
        // "internal#monitor#" differ only in separators.
        words += *p == '#' ? std::string(" hash ") : std::string(1, *p);
    }
    return zv::testing::TestName(words);
}

TEST_P(TlmStreamNameDecode, TakesTheFirstThreePieces) {
    const auto& param = GetParam();
    const auto parts = TlmProtocol::DecodeStreamName(param.name);
    // Must stop on a mismatch, since the lines below read either the value or the error.
    ASSERT_EQ(parts.has_value(), param.ok) << param.name;
    if (param.ok) {
        EXPECT_EQ(std::get<0>(*parts), param.type);
        EXPECT_EQ(std::get<1>(*parts), param.client);
        EXPECT_EQ(std::get<2>(*parts), param.id);
    } else {
        EXPECT_EQ(parts.error(), TlmStatus::InvalidFormat);
    }
}

// The third piece decides: it must exist and not be empty. So "##ABC" decodes, "##" does not, and
// whatever follows a third '#' is ignored.
INSTANTIATE_TEST_SUITE_P(Table, TlmStreamNameDecode,
                         ::testing::Values(DecodeCase{"internal#monitor#ABC", true, "internal", "monitor", "ABC"},
                                           DecodeCase{"internal#monitor#ABC#7", true, "internal", "monitor", "ABC"},
                                           DecodeCase{"internal##ABC", true, "internal", "", "ABC"},
                                           DecodeCase{"##ABC", true, "", "", "ABC"},
                                           DecodeCase{"a#b#c#", true, "a", "b", "c"},
                                           DecodeCase{"internal#monitor#", false, "", "", ""},
                                           DecodeCase{"internal#monitor", false, "", "", ""},
                                           DecodeCase{"internal", false, "", "", ""}, DecodeCase{"", false, "", "", ""},
                                           DecodeCase{"##", false, "", "", ""}),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace
}  // namespace telemetry
