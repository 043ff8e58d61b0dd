/*
 * Checks how a URL text is split into parts and how a missing scheme is filled in, using table
 * rows for the parts and two single cases for the whole URL.
 */
#include "src/lib/httpLib/libcurl/HttpUrlLibcurl.h"

#include <gtest/gtest.h>

namespace telemetry {
namespace {

TEST(HttpUrlLibcurlTest, PartsOfUrls) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        const char* port;
        const char* path;
        bool https;
    };
    // An absent port stays empty instead of becoming 443, the query is left out of the path
    // ("/a?b=c" gives "/a"), and an IPv6 host keeps its brackets. Without a scheme the parts read
    // as https.
    const Case cases[] = {
        {"https://device.example.com/api/token", "https", "device.example.com", "", "/api/token", true},
        {"http://127.0.0.1:8080/a?b=c", "http", "127.0.0.1", "8080", "/a", false},
        {"device.example.com:8443/x", "https", "device.example.com", "8443", "/x", true},
        {"https://[::1]:4443/", "https", "[::1]", "4443", "/", true},
        {"ftp://files.example/readme", "ftp", "files.example", "", "/readme", false},
    };
    for (const auto& c : cases) {
        HttpUrlLibcurl url(c.url);
        EXPECT_EQ(url.GetScheme(), c.scheme) << c.url;
        EXPECT_EQ(url.GetHost(), c.host) << c.url;
        EXPECT_EQ(url.GetPort(), c.port) << c.url;
        EXPECT_EQ(url.GetPath(), c.path) << c.url;
        EXPECT_EQ(url.IsHttps(), c.https) << c.url;
        EXPECT_EQ(url.GetRawUrl(), c.url);
    }
}

TEST(HttpUrlLibcurlTest, WholeUrlGetsTheDefaultScheme) {
    EXPECT_EQ(HttpUrlLibcurl("example.com/p").GetUrl(), "https://example.com/p");
    // Empty input stays empty: no scheme is put in front of nothing.
    EXPECT_EQ(HttpUrlLibcurl("").GetUrl(), "");
}

}  // namespace
}  // namespace telemetry
