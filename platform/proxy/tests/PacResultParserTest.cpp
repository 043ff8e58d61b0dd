#include "platform/proxy/PacResultParser.h"

#include <gtest/gtest.h>

namespace platform::proxy {
namespace {

using Entries = std::vector<PacProxyEntry>;

TEST(PacResultParserTest, ReadsEveryKindOfEntry) {
    struct Case {
        const char* text;
        Entries expected;
    } cases[] = {
        {"DIRECT", {{PacProxyType::Direct, "", std::nullopt}}},
        {"PROXY proxy.example:8080", {{PacProxyType::Http, "proxy.example", 8080}}},
        {"proxy p:1; direct", {{PacProxyType::Http, "p", 1}, {PacProxyType::Direct, "", std::nullopt}}},
        {"HTTP h:80;HTTPS s:443", {{PacProxyType::Http, "h", 80}, {PacProxyType::Https, "s", 443}}},
        {"SOCKS s:1080; SOCKS5 t:1081; SOCKS4 u",
         {{PacProxyType::Socks, "s", 1080},
          {PacProxyType::Socks, "t", 1081},
          {PacProxyType::Socks, "u", std::nullopt}}},
        {"PROXY noport.example", {{PacProxyType::Http, "noport.example", std::nullopt}}},
        {"PROXY [::1]:3128; PROXY [fe80::1]",
         {{PacProxyType::Http, "::1", 3128}, {PacProxyType::Http, "fe80::1", std::nullopt}}},
        {"  PROXY   spaced.example:1  ;  ; DIRECT  ",
         {{PacProxyType::Http, "spaced.example", 1}, {PacProxyType::Direct, "", std::nullopt}}},
        // An empty host is kept for the caller to skip.
        {"PROXY :3128; PROXY", {{PacProxyType::Http, "", 3128}, {PacProxyType::Http, "", std::nullopt}}},
        // Unknown keywords and bad ports leave their entry out.
        {"FTP f:21; PROXY a:99999; PROXY b:; PROXY c:x1; PROXY [::1; PROXY [::1]x; PROXY d e:1; PROXY ok:0",
         {{PacProxyType::Http, "ok", 0}}},
        // An IPv6 address must be in brackets: outside them its end and the port's start are unknown.
        {"PROXY ::1; PROXY fe80::1:8080; HTTPS ::ffff:1.2.3.4; PROXY [::1]:1", {{PacProxyType::Http, "::1", 1}}},
        {"", {}},
        {";;;", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PacResultParser::parse(c.text), c.expected) << c.text;
}

// Only the first usable entry of an answer is used, however long the answer: what is made of it
// is bounded, in entries and in the bytes of one entry.
TEST(PacResultParserTest, ALongAnswerMakesABoundedList) {
    std::string many;
    for (int i = 0; i < 262144; ++i)
        many += "PROXY p" + std::to_string(i) + ".example:1; ";
    const auto entries = PacResultParser::parse(many);
    ASSERT_EQ(entries.size(), PacResultParser::kMaxEntries);
    EXPECT_EQ(entries.front(), (PacProxyEntry{PacProxyType::Http, "p0.example", 1}));

    const std::string huge = "PROXY " + std::string(4718592, 'h') + ":1; PROXY q.example:2";
    EXPECT_EQ(PacResultParser::parse(huge), (std::vector<PacProxyEntry>{{PacProxyType::Http, "q.example", 2}}));
    const std::string longest = "PROXY " + std::string(PacResultParser::kMaxHostBytes, 'h') + ":3";
    EXPECT_EQ(PacResultParser::parse(longest).size(), 1u);
}

}  // namespace
}  // namespace platform::proxy
