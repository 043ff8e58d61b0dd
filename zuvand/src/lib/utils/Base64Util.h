#pragma once
// Base64 (RFC 4648 standard alphabet, "=" padding) and Base64url (URL-safe alphabet, no padding)
// text of byte strings. Decoding standard Base64 never fails: it stops at the first character
// outside the alphabet. Base64url decoding refuses malformed text with an empty result.
//
//   base64Util::Base64Encode("abc");          // "YWJj"
//   base64Util::Base64UrlDecode("-_8");       // "\xFB\xFF"

#include <string>

namespace telemetry::base64Util {

std::string Base64Encode(const std::string& bytes);
std::string Base64Decode(const std::string& text);
std::string Base64UrlEncode(const std::string& bytes);
std::string Base64UrlDecode(const std::string& text);

}  // namespace telemetry::base64Util
