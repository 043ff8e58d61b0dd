#pragma once
// Text conversions between the C locale's multibyte encoding, UTF-8 and wide text.
//
//   auto wide = sarvik::ConvertUtf8ToWide(bytes, sarvik::ConvertStringMode::Strict);
//   if (!wide) return sarvik::unexpected(wide.error());   // e.g. EILSEQ for malformed UTF-8
//
// Strict mode fails on anything it cannot convert and returns no partial text. Transliterate
// mode replaces what the target cannot hold by the library's transliteration, and each input
// unit (byte or wide character) that still cannot be converted by one question mark.
// Errors are std::error_code values of the system category (errno); a mode other than the two
// throws std::logic_error. In a UTF-8 locale the multibyte/UTF-8 conversions are plain copies.
//
// State is per thread (see Locales.h): no locks; a thread that changes its locale gets the new
// codeset on its next call.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "sarvik/base/Expected.h"

namespace sarvik {

enum class ConvertStringMode : int32_t { Strict = 0, Transliterate = 1 };

using WideString = std::basic_string<wchar_t>;
using WideStringView = std::basic_string_view<wchar_t>;

expected<std::string, std::error_code> ConvertMultibyteToUtf8(std::string_view text, ConvertStringMode mode);
expected<std::string, std::error_code> ConvertUtf8ToMultibyte(std::string_view text, ConvertStringMode mode);
expected<WideString, std::error_code> ConvertMultibyteToWide(std::string_view text, ConvertStringMode mode);
expected<WideString, std::error_code> ConvertUtf8ToWide(std::string_view text, ConvertStringMode mode);
expected<std::string, std::error_code> ConvertWideToUtf8(WideStringView text, ConvertStringMode mode);
expected<std::string, std::error_code> ConvertWideToMultibyte(WideStringView text, ConvertStringMode mode);

// Whether the calling thread's current locale encodes its multibyte text as UTF-8.
bool IsMultibyteEncodingUtf8();

}  // namespace sarvik
