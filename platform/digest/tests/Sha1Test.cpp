/*
 * Compares digests as lowercase hex with published vectors, once for whole inputs and once for an
 * input added in pieces.
 */
#include "platform/digest/Sha1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Hex(const platform::digest::Sha1Digest& digest) {
    std::string text;
    for (uint8_t byte : digest) {
        // Two hex digits and the terminating zero. The "%02x" keeps leading zeros, so 9 becomes
        // "09" and a digest has 40 characters.
        char pair[3];
        snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// The test vectors of FIPS 180-4's examples.
TEST(Sha1Test, KnownVectors) {
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(platform::digest::sha1(c.input.data(), c.input.size())), c.digest) << c.input;
    }
}

TEST(Sha1Test, PiecesGiveTheDigestOfTheWhole) {
    platform::digest::Sha1Context context;
    // The pieces make up "abc", so the result must equal that vector above; the empty piece in the
    // middle must change nothing.
    context.update("ab", 2);
    context.update("", 0);
    context.update("c", 1);
    EXPECT_EQ(Hex(context.final()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
