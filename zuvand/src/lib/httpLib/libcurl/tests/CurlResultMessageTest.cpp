/*
 * Holds a table of result codes and their messages against CurlResultMessage. Code 0 has no
 * message; 4, 99 and -1 share one fallback text, so a negative number is covered too. The texts
 * are compared with their spelling as it stands, so changing a message means changing its row here
 * as well.
 */
#include "src/lib/httpLib/libcurl/CurlResultMessage.h"

#include <gtest/gtest.h>

namespace telemetry {
namespace {

TEST(CurlResultMessageTest, EveryCodeHasItsText) {
    const std::pair<int, const char*> cases[] = {
        {0, ""},
        {1, "Error: unsupported protocol"},
        {2, "Error: libcurl init failed"},
        {3, "Error: url is malforrmat"},
        {4, "Error: unknown"},
        {5, "Error: couldn't resolve proxy"},
        {6, "Error: couldn't resolve host"},
        {7, "Error: connection failure"},
        {23, "Error: write error"},
        {28, "Error: operation timed out"},
        {35, "Error: SSL connect error"},
        {42, "Error: aborted by callback"},
        {47, "Error: too many redirects"},
        {52, "Error: empty response"},
        {53, "Error: SSL crypto engine not found"},
        {54, "Error: SSL crypto engine set failed"},
        {55, "Error: network send error"},
        {56, "Error: network receive error"},
        {58, "Error: SSL local certificate error"},
        {59, "Error: SSL couldn't use specified cipher suite"},
        {60, "Error: SSL remote certificate error"},
        {66, "Error: SSL crypto engine init failed"},
        {77, "Error: couldn't load CACERT file"},
        {80, "Error: failed to shut down the SSL connection"},
        {82, "Error: could't load CRL file, missing or wrong format"},
        {83, "Error: SSL CACERT issuer error"},
        {99, "Error: unknown"},
        {-1, "Error: unknown"},
    };
    // A wrong row does not stop the loop, and the code streamed after the check tells which row it
    // was.
    for (const auto& [code, message] : cases)
        EXPECT_EQ(CurlResultMessage(code), message) << code;
}

}  // namespace
}  // namespace telemetry
