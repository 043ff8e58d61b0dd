// JSON text nested to the bound and past it: the deepest document allowed parses and can be
// copied and written; anything deeper, however deep, is refused before it becomes a value, in
// both kinds of value the readers build, with the reason for whoever asks.
#include "platform/json/JsonDocument.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "testing/TestName.h"

namespace {

using platform::json::kMaxNesting;
using platform::json::nestsWithin;
using platform::json::parseDocument;

// `levels` objects, each the only member of the one around it: {"a":{"a":...1...}}.
std::string NestedObjects(std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) {
        text += R"({"a":)";
    }
    text += "1";
    text.append(levels, '}');
    return text;
}

std::string NestedArrays(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

struct NestingCase {
    friend void PrintTo(const NestingCase& c, std::ostream* out) { *out << c.name; }
    const char* name;
    std::string text;
    bool within;
};

class JsonNesting : public ::testing::TestWithParam<NestingCase> {};

TEST_P(JsonNesting, IsToldFromTheTextAndRefusedPastTheBound) {
    const NestingCase& c = GetParam();
    EXPECT_EQ(nestsWithin(c.text), c.within);
    EXPECT_EQ(parseDocument(c.text).is_discarded(), !c.within);
    std::string why;
    EXPECT_EQ(parseDocument<nlohmann::ordered_json>(c.text, &why).is_discarded(), !c.within);
    EXPECT_EQ(why, c.within ? "" : platform::json::kNestingRefusal);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, JsonNesting,
    ::testing::Values(NestingCase{"scalar", "7", true}, NestingCase{"objects at the bound", NestedObjects(512), true},
                      NestingCase{"arrays at the bound", NestedArrays(512), true},
                      NestingCase{"objects past the bound", NestedObjects(513), false},
                      NestingCase{"arrays past the bound", NestedArrays(513), false},
                      NestingCase{"objects a hundred thousand deep", NestedObjects(100000), false},
                      NestingCase{"arrays a million deep", NestedArrays(1000000), false},
                      NestingCase{"brackets inside a string", R"({"text":")" + std::string(1000, '[') + R"("})", true},
                      NestingCase{"escaped quote keeps the string open", R"({"text":"\"[[[\\\"{{{"})", true},
                      NestingCase{"brackets after an escaped backslash count", R"(["\\",)" + NestedArrays(512) + "]",
                                  false}),
    [](const auto& info) { return zv::testing::TestName(info.param.name); });

TEST(JsonDocument, TheDeepestAllowedDocumentCanBeCopiedAndWritten) {
    const std::string text = NestedObjects(kMaxNesting);
    const nlohmann::json document = parseDocument(text);
    ASSERT_TRUE(document.is_object());
    const nlohmann::json copy = document;
    EXPECT_EQ(copy.dump(), text);
    const nlohmann::ordered_json ordered = parseDocument<nlohmann::ordered_json>(text);
    EXPECT_EQ(nlohmann::ordered_json(ordered).dump(), text);
}

TEST(JsonDocument, TextThatIsNotJsonOrHasCommentsIsDiscardedWithTheParsersReason) {
    for (const std::string text : {"", "{", R"({"a":1} trailing)", "/* [ */ {}", "[1,]", "\"\xff\""}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(parseDocument(text).is_discarded());
        std::string why;
        EXPECT_TRUE(parseDocument<nlohmann::ordered_json>(text, &why).is_discarded());
        EXPECT_NE(why.find("parse error"), std::string::npos) << why;
    }
    EXPECT_EQ(parseDocument(R"({"a":[1,{"b":null}]})")["a"][1].size(), 1u);
    // Keys keep the text's order in the ordered kind, and a reason is only ever written for a refusal.
    std::string why = "untouched";
    EXPECT_EQ(parseDocument<nlohmann::ordered_json>(R"({"b":1,"a":2})", &why).begin().key(), "b");
    EXPECT_EQ(why, "untouched");
}

}  // namespace
