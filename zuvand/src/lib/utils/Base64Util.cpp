/*
 * Converts between bytes and Base64 text by moving bits through a small accumulator. The URL
 * variants wrap the standard functions, translating characters and padding. The URL decoder does
 * its own checks first, because the standard decoder simply stops at a character it doesn't know
 * and returns what it has so far.
 */
#include "src/lib/utils/Base64Util.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <string_view>

namespace telemetry::base64Util {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet at compile time; -1 marks bytes outside it, '=' among them, so padding ends
// decoding.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    }
    return table;
}

constexpr auto kDecodeTable = MakeDecodeTable();

}  // namespace

std::string Base64Encode(const std::string& bytes) {
    std::string text;
    if (bytes.empty()) {
        return text;
    }
    text.reserve((bytes.size() + 2) / 3 * 4);
    uint32_t bits = 0;
    int bitCount = 0;
    for (const unsigned char byte : bytes) {
        // Old bits pushed out at the top don't matter: at most 4 are still waiting when a byte
        // comes in.
        bits = (bits << 8) | byte;
        bitCount += 8;
        while (bitCount >= 6) {
            bitCount -= 6;
            text.push_back(kAlphabet[(bits >> bitCount) & 0x3F]);
        }
    }
    if (bitCount > 0) {
        // The last 2 or 4 bits are filled up with zeros on the right. For "a" (0x61) the loop
        // emits 24, 'Y'; the remaining 01 becomes 010000, which is 16, 'Q', and padding completes
        // "YQ==".
        text.push_back(kAlphabet[(bits << (6 - bitCount)) & 0x3F]);
    }
    while (text.size() % 4 != 0) {
        text.push_back('=');
    }
    return text;
}

std::string Base64Decode(const std::string& text) {
    std::string bytes;
    uint32_t bits = 0;
    int bitCount = 0;
    for (const unsigned char c : text) {
        const int value = kDecodeTable[c];
        if (value < 0) {
            break;
        }
        bits = (bits << 6) | static_cast<uint32_t>(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.push_back(static_cast<char>((bits >> bitCount) & 0xFF));
        }
    }
    // Leftover bits, fewer than 8, are dropped: "YQ==" carries 12 bits and yields one byte.
    return bytes;
}

std::string Base64UrlEncode(const std::string& bytes) {
    std::string text = Base64Encode(bytes);
    for (char& c : text) {
        if (c == '+') {
            c = '-';
        } else if (c == '/') {
            c = '_';
        }
    }
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    return text;
}

std::string Base64UrlDecode(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    std::string standard;
    standard.reserve(text.size() + 3);
    int padding = 0;
    for (const char c : text) {
        if (c == '_') {
            standard.push_back('/');
        } else if (c == '-') {
            standard.push_back('+');
        } else if (c == '=') {
            if (++padding == 3) {
                return {};
            }
            standard.push_back(c);
        } else {
            // Refuses '+' and '/' as well, which belong to the standard alphabet only.
            if (std::isalnum(static_cast<unsigned char>(c)) == 0 || padding > 0) {
                return {};
            }
            standard.push_back(c);
        }
    }
    if (padding > 0) {
        if (standard.size() % 4 != 0) {
            return {};
        }
    } else {
        // A single character beyond a multiple of four holds 6 bits, too few for a byte. "-_8" has
        // length 3 and becomes "+/8=".
        if (standard.size() % 4 == 1) {
            return {};
        }
        while (standard.size() % 4 != 0) {
            standard.push_back('=');
        }
    }
    return Base64Decode(standard);
}

}  // namespace telemetry::base64Util
