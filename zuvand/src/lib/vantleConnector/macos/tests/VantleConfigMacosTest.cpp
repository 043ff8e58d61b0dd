/*
 * Feeds JSON texts to ParseVantleConfigMacos and judges it by its return value, the fields it
 * fills and the lines it logs. Where log lines matter, a LogCapture on the connector's logger is
 * made before the parse, since the parser reports its reason for a refusal there and returns only
 * true or false. Several tests also search the captured lines for the HMAC key, which must not
 * reach the log.
 */
#include "src/lib/vantleConnector/macos/VantleConfigMacos.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "sarvik/base/JsonDocument.h"
#include "src/lib/utils/testing/LogCapture.h"
#include "src/lib/vantleConnector/VantleConnectorLogger.h"

namespace telemetry::macos {
namespace {

using sarvik::log::Level;
using telemetry::testing::LogCapture;

TEST(VantleConfigMacosTest, ACompleteDocumentFillsEveryField) {
    LogCapture log(VantleConnectorLogger());
    VantleConfigMacos config;
    ASSERT_TRUE(ParseVantleConfigMacos(
        R"({"HMAC":"the-key","device_uuid":"D1","device_udid":"U1","base_url":"uem.example.com","device_ownership":3,"email":"a@b.c","other":1})",
        config));
    EXPECT_EQ(config.hmacKey, "the-key");
    EXPECT_EQ(config.deviceUuid, "D1");
    EXPECT_EQ(config.deviceUdid, "U1");
    EXPECT_EQ(config.baseUrl, "uem.example.com");
    EXPECT_EQ(config.deviceOwnership, 3);
    EXPECT_EQ(config.email, "a@b.c");
    // The key shows as five stars, and base_url comes next although device_uuid follows HMAC in
    // the input: the logged members are sorted by name.
    EXPECT_TRUE(log.Contains(Level::Debug, R"(Received vantle config: '{"HMAC":"*****","base_url")"));
    EXPECT_TRUE(log.Contains(Level::Debug, "Device ownership type received, value: 3"));
    for (const auto& line : log.Lines())
        EXPECT_EQ(line.text.find("the-key"), std::string::npos) << line.text;
}

TEST(VantleConfigMacosTest, EachRequiredMemberMissingEndsTheParseWithItsLine) {
    struct Case {
        const char* document;
        const char* line;
    };
    // Each document spoils one required member and keeps the other three usable, so the logged
    // line can only come from that member. Absent, empty and of another type (the number 7) all
    // count as missing.
    const Case cases[] = {
        {R"({"device_uuid":"D","device_udid":"U","base_url":"h"})", "Vantle connector data missing hmac value"},
        {R"({"HMAC":"","device_uuid":"D","device_udid":"U","base_url":"h"})",
         "Vantle connector data missing hmac value"},
        {R"({"HMAC":"k","device_uuid":7,"device_udid":"U","base_url":"h"})",
         "vantle connector data missing device_uuid"},
        {R"({"HMAC":"k","device_uuid":"D","base_url":"h"})", "Vantle connector data missing device_udid"},
        {R"({"HMAC":"k","device_uuid":"D","device_udid":"U","base_url":""})", "Vantle connector data missing base_url"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        // A new capture for each case: the first two expect the same line, so with a shared one
        // the second could pass on the first's output.
        LogCapture log(VantleConnectorLogger());
        VantleConfigMacos config;
        EXPECT_FALSE(ParseVantleConfigMacos(c.document, config));
        EXPECT_TRUE(log.Contains(Level::Debug, c.line));
    }
}

TEST(VantleConfigMacosTest, OptionalMembersKeepTheFieldsWhenAbsentOrOfAnotherType) {
    const std::string required = R"("HMAC":"k","device_uuid":"D","device_udid":"U","base_url":"h")";
    // Each extra brings its own leading comma, so the empty one still gives valid JSON. 1e20 is a
    // number, but beyond the range of a 64-bit integer, and is treated like an absent ownership.
    for (const std::string& extra : {std::string(), std::string(R"(,"device_ownership":"1","email":5)"),
                                     std::string(R"(,"device_ownership":1e20)")}) {
        SCOPED_TRACE(extra);
        LogCapture log(VantleConnectorLogger());
        VantleConfigMacos config;
        // Set before the parse, so that a parser that reset or overwrote a field it could not read
        // would be caught.
        config.deviceOwnership = 2;
        config.email = "kept@b.c";
        ASSERT_TRUE(ParseVantleConfigMacos("{" + required + extra + "}", config));
        EXPECT_EQ(config.deviceOwnership, 2);
        EXPECT_EQ(config.email, "kept@b.c");
        EXPECT_TRUE(log.Contains(Level::Warn, "No or Invalid DeviceOwnership in Vantle configuration."));
        EXPECT_TRUE(log.Contains(Level::Debug, "No enrolled user email provided in vantle config data"));
    }
}

TEST(VantleConfigMacosTest, TextThatIsNotADocumentIsLoggedByItsLengthOnly) {
    // An object cut off after its comma, valid JSON that is an array, a bare word, and nothing at
    // all. The first must be logged as '18 bytes', the last as '0 bytes'.
    for (const std::string& text :
         {std::string(R"({"HMAC":"the-key",)"), std::string(R"(["the-key"])"), std::string("the-key"), std::string()}) {
        SCOPED_TRACE(text);
        LogCapture log(VantleConnectorLogger());
        VantleConfigMacos config;
        EXPECT_FALSE(ParseVantleConfigMacos(text, config));
        EXPECT_TRUE(log.Contains(Level::Error,
                                 "Invalid vantle configuration data: '" + std::to_string(text.size()) + " bytes'"));
        for (const auto& line : log.Lines())
            EXPECT_EQ(line.text.find("the-key"), std::string::npos) << line.text;
    }
}

TEST(VantleConfigMacosTest, TheLogLineShowsOnlyTheMembersTheConnectorReads) {
    LogCapture log(VantleConnectorLogger());
    VantleConfigMacos config;
    ASSERT_TRUE(ParseVantleConfigMacos(
        R"({"HMAC":"the-key","device_uuid":"D","device_udid":"U","base_url":"h","device_ownership":3,)"
        R"("email":"a@b.c","other":{"secret":"s3"},"list":[1,2,3],"device_name":"mine"})",
        config));
    // Refused for its missing members, yet its received line is still logged. The array in
    // base_url is left out of that line, while the null email stays.
    EXPECT_FALSE(ParseVantleConfigMacos(R"({"base_url":["h"],"email":null,"extra":"s3"})", config));
    const std::vector<std::string> expected{
        R"(Received vantle config: '{"HMAC":"*****","base_url":"h","device_ownership":3,"device_udid":"U",)"
        R"("device_uuid":"D","email":"a@b.c"}')",
        R"(Received vantle config: '{"email":null}')"};
    std::vector<std::string> received;
    for (const auto& line : log.Lines()) {
        if (line.text.starts_with("Received vantle config"))
            received.push_back(line.text);
        EXPECT_EQ(line.text.find("s3"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("the-key"), std::string::npos) << line.text;
    }
    // Comparing the whole list also proves one received line for each parse, in call order.
    EXPECT_EQ(received, expected);
}

// `levels` objects, each the only member of the one around it, as the value of "extra" in an
// otherwise complete document.
std::string CompleteDocumentNesting(std::size_t levels) {
    std::string deep;
    for (std::size_t i = 0; i < levels; ++i)
        deep += R"({"a":)";
    deep += "1" + std::string(levels, '}');
    // The enclosing object adds a level: two levels here give {"a":{"a":1}} inside it, three deep
    // in all.
    return R"({"HMAC":"the-key","device_uuid":"D","device_udid":"U","base_url":"h","extra":)" + deep + "}";
}

TEST(VantleConfigMacosTest, ADocumentNestedPastTheBoundIsInvalidHoweverDeep) {
    // The document itself is the first level.
    VantleConfigMacos deepest;
    ASSERT_TRUE(ParseVantleConfigMacos(CompleteDocumentNesting(sarvik::kMaxJsonNesting - 1), deepest));
    EXPECT_EQ(deepest.baseUrl, "h");
    // The first count is one level past the bound, the smallest depth refused. The second makes
    // over 600 KB of text, for a depth far beyond it.
    for (const std::size_t levels : {sarvik::kMaxJsonNesting, std::size_t{100000}}) {
        SCOPED_TRACE(levels);
        const std::string text = CompleteDocumentNesting(levels);
        LogCapture log(VantleConnectorLogger());
        VantleConfigMacos config;
        EXPECT_FALSE(ParseVantleConfigMacos(text, config));
        EXPECT_TRUE(log.Contains(Level::Error,
                                 "Invalid vantle configuration data: '" + std::to_string(text.size()) + " bytes'"));
        // HMAC is valid and stands before the deep member, so an empty key shows that a refused
        // document fills nothing in on the way.
        EXPECT_TRUE(config.hmacKey.empty());
    }
}

TEST(VantleConfigMacosTest, BytesThatAreNotUtf8AreRefusedWithoutEndingTheProcess) {
    LogCapture log(VantleConnectorLogger());
    VantleConfigMacos config;
    // The byte 0xff cannot occur in UTF-8. It sits in the optional email with every required
    // member usable, so it alone causes the refusal.
    EXPECT_FALSE(ParseVantleConfigMacos(
        "{\"HMAC\":\"k\",\"device_uuid\":\"D\",\"device_udid\":\"U\",\"base_url\":\"h\",\"email\":\"\xff\"}", config));
    EXPECT_TRUE(log.Contains(Level::Error, "Invalid vantle configuration data"));
}

}  // namespace
}  // namespace telemetry::macos
