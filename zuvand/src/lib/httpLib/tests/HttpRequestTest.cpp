/*
 * Checks the HTTP request types as plain values, with no network use: a request's defaults, method
 * names, scheme test and header storage, then the parsing of the revocation mode and a token
 * cancelled without a session. Each test builds its own objects, so none depends on the order they
 * run in.
 */
#include <gtest/gtest.h>

#include <memory>

#include "src/lib/httpLib/HttpRequest.h"
#include "src/lib/httpLib/HttpRequestToken.h"
#include "src/lib/httpLib/SslRevocationCheckMode.h"

namespace telemetry {
namespace {

TEST(HttpRequest, HasTheDefaultsOfAFreshRequest) {
    const HttpRequest request("https://host/path");
    EXPECT_EQ(request.Method(), HttpMethod::Get);
    EXPECT_EQ(request.TimeoutMs(), 30000u);
    EXPECT_EQ(request.ConnectTimeoutMs(), 30000u);
    EXPECT_EQ(request.DnsCacheTimeout(), 60u);
    EXPECT_EQ(request.MaxBodyBytes(), 64u * 1024 * 1024);
    EXPECT_EQ(request.IpResolveType(), HttpIpResolve::Whatever);
    EXPECT_EQ(request.GetSslRevocationCheckMode(), SslRevocationCheckMode::SoftFail);
    EXPECT_TRUE(request.Headers().empty());
    EXPECT_TRUE(request.GetUserAgent().empty());
    EXPECT_FALSE(request.OnlyMetrics());
    EXPECT_FALSE(request.Verbose());
}

TEST(HttpRequest, NamesItsMethodAndNothingOutsideTheSet) {
    struct Case {
        int32_t value;
        std::string_view name;
    };
    // The values 0 to 6 carry names. 7 and -1 sit just past either end, and a value outside the
    // set must give an empty name, not a neighbour's.
    for (const Case& c : {Case{0, "GET"}, Case{1, "POST"}, Case{2, "PUT"}, Case{3, "HEAD"}, Case{4, "DELETE"},
                          Case{5, "OPTIONS"}, Case{6, "CONNECT"}, Case{7, ""}, Case{-1, ""}}) {
        EXPECT_EQ(HttpRequest("u", static_cast<HttpMethod>(c.value)).MethodString(), c.name) << c.value;
    }
}

TEST(HttpRequest, CountsAUrlWithoutSchemeAsHttps) {
    EXPECT_TRUE(HttpRequest("https://host/").IsHttps());
    EXPECT_TRUE(HttpRequest("host/path").IsHttps());
    EXPECT_FALSE(HttpRequest("http://host/").IsHttps());
}

TEST(HttpRequest, ReplacesAHeaderAndKeepsNamesThatDifferInCase) {
    HttpRequest request("https://host/");
    request.SetHeaderField("Date", "one");
    request.SetHeaderField("Date", "two");
    request.SetHeaderField("date", "three");
    // Three calls leave two entries: the second "Date" overwrites "one", while "date" is a key of
    // its own.
    ASSERT_EQ(request.Headers().size(), 2u);
    EXPECT_EQ(request.Headers().find(std::string_view("Date"))->second, "two");
    EXPECT_EQ(request.Headers().find(std::string_view("date"))->second, "three");
}

TEST(SslRevocationCheckMode, ReadsItsWordsWithoutRegardToCase) {
    EXPECT_EQ(SslRevocationCheckModeFromString("off"), SslRevocationCheckMode::Off);
    EXPECT_EQ(SslRevocationCheckModeFromString("HARD-FAIL"), SslRevocationCheckMode::HardFail);
    EXPECT_EQ(SslRevocationCheckModeFromString("soft-fail"), SslRevocationCheckMode::SoftFail);
    // An unknown word and an empty string both fall back to SoftFail, the mode a fresh request
    // has, so a mistyped setting does not turn the check off.
    EXPECT_EQ(SslRevocationCheckModeFromString("none"), SslRevocationCheckMode::SoftFail);
    EXPECT_EQ(SslRevocationCheckModeFromString(""), SslRevocationCheckMode::SoftFail);
}

TEST(HttpRequestToken, CancelWithoutItsSessionOnlyMarksTheToken) {
    HttpRequestToken token(3, {});
    token.Cancel();
    // The second call checks that cancelling again is harmless and leaves the token cancelled.
    token.Cancel();
    EXPECT_TRUE(token.IsCancelled());
    EXPECT_EQ(token.TaskId(), 3);
}

}  // namespace
}  // namespace telemetry
