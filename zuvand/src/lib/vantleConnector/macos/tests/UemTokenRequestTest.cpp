/*
 * Pins the text forms that a token request is made of: the date, the URL, the canonical resource
 * and the string to sign, along with the limits on the two configuration values that go into them.
 * Most expectations are exact strings, because a server checking the signature has to build the
 * same bytes. The signing test joins the pieces and ends in a fixed signature.
 */
#include "src/lib/vantleConnector/macos/UemTokenRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "src/lib/utils/TimeUtil.h"
#include "src/lib/vantleConnector/macos/HmacSha256.h"

namespace telemetry::macos {
namespace {

using namespace uemTokenRequest;

// The text must parse, since the result is dereferenced without a check.
std::chrono::system_clock::time_point Utc(std::string_view text) {
    return *timeUtil::ParseDateTime(text);
}

TEST(UemTokenRequestTest, DateIsUtcWithoutZeroPadding) {
    EXPECT_EQ(DateHeader(Utc("2024-03-07 09:05:03")), "3/7/2024 9:5:3");
    EXPECT_EQ(DateHeader(Utc("1999-12-31 23:59:59")), "12/31/1999 23:59:59");
    // Fractions of a second are cut off, not rounded: 999 ms past midnight is still 0:0:0.
    EXPECT_EQ(DateHeader(Utc("2030-01-01 00:00:00") + std::chrono::milliseconds(999)), "1/1/2030 0:0:0");
}

TEST(UemTokenRequestTest, TokenUrlCarriesHostIdentifierAndPackage) {
    EXPECT_EQ(
        TokenUrl("uem.example.com:8443", "U-1", "com.aerivon.telemetry"),
        "https://uem.example.com:8443/deviceservices/devices/U-1/token?TokenType=Jwt&PackageId=com.aerivon.telemetry");
}

TEST(UemTokenRequestTest, CanonicalizedResourceIsLowerCaseHostAndPath) {
    struct Case {
        const char* url;
        const char* resource;
    };
    const Case cases[] = {
        {"https://UEM.Example.COM/DeviceServices/Devices/AB/token?TokenType=Jwt",
         "uem.example.com/deviceservices/devices/ab/token"},
        {"https://uem.example.com:8443/a/b?q=1#f", "uem.example.com/a/b"},
        {"https://user:pw@host/p", "host/p"},
        {"https://[::1]:443/p?x", "::1/p"},
        {"https://host/", "host/"},
        {"https://host", ""},
        {"https://host?x=1", ""},
        {"https:///path", ""},
        {"host/path", ""},
        {"", ""},
        {"https://[::1/p", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CanonicalizedResource(c.url), c.resource) << c.url;
}

// Slots 2 and 3 hold the content type and the date. Each of the nine slots ends its own line even
// when empty, hence two blank lines before the type and five after the date. The identifier keeps
// its case in its own line but is lower case in the resource.
TEST(UemTokenRequestTest, StringToSignOfTheClientsHeadersIsSignedByteForByte) {
    std::array<std::string_view, 9> values{};
    values[2] = "application/json";
    values[3] = "3/7/2024 9:5:3";
    const std::string url = TokenUrl("UEM.example.com", "UDID-1", "com.aerivon.telemetry");
    const std::string text = StringToSign(values, "UDID-1", url);
    EXPECT_EQ(text,
              "GET\n\n\napplication/json\n3/7/2024 9:5:3\n\n\n\n\n\nqn-device-uid:UDID-1\n"
              "uem.example.com/deviceservices/devices/udid-1/token");
    EXPECT_EQ(HmacSha256().Sign("device-key", text), "n3HJRKK/Ke82DLIgFzqf8qyE6WZ6cQ5Z7kyNyfuxXNE=");
}

// Ports run from 1 to 65535, and an IPv6 address needs its brackets so that its colons are not
// taken for the port's.
TEST(UemTokenRequestTest, BaseUrlIsOnlyAHostWithAnOptionalPort) {
    const char* accepted[] = {"uem.example.com",
                              "uem-1.example.com:8443",
                              "127.0.0.1:1",
                              "localhost:65535",
                              "[::1]",
                              "[::1]:443",
                              "[fe80::1:2]",
                              "[::ffff:10.0.0.1]:80",
                              "a"};
    for (const char* url : accepted)
        EXPECT_TRUE(IsValidBaseUrl(url)) << url;
    // A scheme is refused because TokenUrl puts its own in front. A path, query or fragment would
    // shift the fixed path that follows, and a line break would end a header line early.
    const char* refused[] = {"",
                             "https://uem.example.com",
                             "uem.example.com/path",
                             "uem.example.com?x=1",
                             "uem.example.com#f",
                             "user@uem.example.com",
                             "uem.example.com:",
                             "uem.example.com:0",
                             "uem.example.com:65536",
                             "uem.example.com:123456",
                             "uem.example.com:8a",
                             "uem example.com",
                             "uem.example.com\r\nX-Injected: 1",
                             "uem_example.com",
                             "[::1",
                             "[]",
                             "[::1]x",
                             "[::1]:",
                             "[fe80::1%25eth0]",
                             "[uem.example.com]",
                             ":443",
                             "h\xc3\xa9st"};
    for (const char* url : refused)
        EXPECT_FALSE(IsValidBaseUrl(url)) << url;
}

// The length limit is 128, so 129 is refused. "." and ".." are refused because URL handling
// resolves them as path steps, whereas "..." is an ordinary name. A colon would blur the split
// between identifier and signature in the Authorization header.
TEST(UemTokenRequestTest, DeviceUdidIsOneSafePathSegment) {
    for (const std::string& udid : {std::string("A"), std::string("udid-1"), std::string("ABC_def.123-x"),
                                    std::string(128, 'u'), std::string("...")})
        EXPECT_TRUE(IsValidDeviceUdid(udid)) << udid;
    for (const std::string& udid : {std::string(), std::string(129, 'u'), std::string("."), std::string(".."),
                                    std::string("a/b"), std::string("a b"), std::string("a\r\nb"), std::string("a?b"),
                                    std::string("a%2e"), std::string("a:b"), std::string("\xc3\xa9")})
        EXPECT_FALSE(IsValidDeviceUdid(udid)) << udid;
}

}  // namespace
}  // namespace telemetry::macos
