/*
 * Checks the signer against fixed Base64 signatures, then shows that zero bytes and overlong keys
 * are handled by length.
 */
#include "src/lib/vantleConnector/macos/HmacSha256.h"

#include <gtest/gtest.h>

#include <string>

#include "src/lib/utils/Base64Util.h"

namespace telemetry::macos {
namespace {

// The empty key and message are valid input and have a signature of their own. Decoding gives 32
// bytes, the size of a SHA-256 digest.
TEST(HmacSha256Test, SignsFixedInputsByteForByte) {
    struct Case {
        std::string key;
        std::string message;
        std::string signature;
    };
    const Case cases[] = {
        // RFC 4231, test case 2.
        {"Jefe", "what do ya want for nothing?", "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM="},
        {"key", "The quick brown fox jumps over the lazy dog", "97yD9DBThCSxMpjmqm+xQ+9NWaFJRhdZl0edvC0aPNg="},
        {"", "", "thNnmggU2ex3L5XXeMNfxf8Wl8STcVZTxscSFEKSxa0="},
    };
    const HmacSha256 hmac;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string signature = hmac.Sign(c.key, c.message);
        EXPECT_EQ(signature, c.signature);
        EXPECT_EQ(base64Util::Base64Decode(signature).size(), 32u);
    }
}

TEST(HmacSha256Test, KeyAndMessageBytesAreTakenAsGiven) {
    const HmacSha256 hmac;
    // The length is explicit because a C string would end at the zero. The "y" matters too: HMAC
    // pads short keys with zeros, so "k\0" would sign like "k".
    const std::string withZero("k\0y", 3);
    EXPECT_NE(hmac.Sign(withZero, "m"), hmac.Sign("k", "m"));
    EXPECT_NE(hmac.Sign("k", std::string("m\0", 2)), hmac.Sign("k", "m"));
    // A key longer than the block is hashed first, and still signs.
    EXPECT_EQ(base64Util::Base64Decode(hmac.Sign(std::string(200, 'k'), "m")).size(), 32u);
}

}  // namespace
}  // namespace telemetry::macos
