// The six conversions share one iconv loop: reset the descriptor, convert into a presized
// buffer, double it on E2BIG, and in transliterate mode put one question mark in place of each
// input unit that cannot be converted (glibc has no fallback hooks to do that for us).
#include "sarvik/base/StringConversion.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "sarvik/base/Locales.h"

namespace sarvik {

namespace {

using Slot = unique_iconv Locales::Descriptors::*;

// The switch has no default, so a value cast from outside the enum falls through to the throw.
Locales::Descriptors& DescriptorsFor(Locales& locales, ConvertStringMode mode) {
    switch (mode) {
        case ConvertStringMode::Strict:
            return locales.GetStrictDescriptors();
        case ConvertStringMode::Transliterate:
            return locales.GetTranslitDescriptors();
    }
    throw std::logic_error("Unimplemented string conversion mode");
}

// Must be called before anything else can overwrite errno.
std::error_code LastError() {
    return {errno, std::system_category()};
}

template <typename OutChar, typename InChar>
expected<std::basic_string<OutChar>, std::error_code> RunIconv(iconv_t descriptor, std::basic_string_view<InChar> input,
                                                               std::size_t initialRoom, ConvertStringMode mode) {
    // The descriptor is reused between conversions, so the all-null iconv call below returns it to
    // its initial shift state; otherwise state left by an earlier, failed conversion could affect
    // this one.
    std::basic_string<OutChar> output(initialRoom, OutChar{});
    ::iconv(descriptor, nullptr, nullptr, nullptr, nullptr);

    // iconv takes a non-const pointer to the input but only advances it; the caller's bytes are
    // not written.
    char* in = const_cast<char*>(reinterpret_cast<const char*>(input.data()));
    std::size_t inLeft = input.size() * sizeof(InChar);
    std::size_t produced = 0;  // bytes
    // The minimum of 1 lets an empty buffer grow, since doubling 0 would stay at 0 and the loop
    // would never end.
    const auto grow = [&] { output.resize(std::max<std::size_t>(output.size() * 2, 1), OutChar{}); };

    for (;;) {
        // Recomputed on every pass because grow may have moved the buffer.
        char* out = reinterpret_cast<char*>(output.data()) + produced;
        std::size_t outLeft = output.size() * sizeof(OutChar) - produced;
        const std::size_t result = ::iconv(descriptor, &in, &inLeft, &out, &outLeft);
        // iconv advances the pointers on failure too, so the count is updated before the result is
        // checked and output already written is kept.
        produced = static_cast<std::size_t>(out - reinterpret_cast<char*>(output.data()));
        if (result != static_cast<std::size_t>(-1)) {
            output.resize(produced / sizeof(OutChar));
            return output;
        }
        // The input pointer stands at the first unconverted character, so the next pass resumes
        // there. Four Latin-1 bytes that each need two in UTF-8 start with room for 4: the first
        // pass converts two of them, the buffer grows to 8, and the second pass converts the rest.
        if (errno == E2BIG) {
            grow();
        } else if (errno == EILSEQ && mode == ConvertStringMode::Transliterate) {
            // The buffer can be exactly full here, and the mark below is written without iconv's
            // own room check.
            if (output.size() * sizeof(OutChar) - produced < sizeof(OutChar))
                grow();
            output[produced / sizeof(OutChar)] = static_cast<OutChar>('?');
            // Output and input advance by one unit each, then conversion resumes behind the
            // skipped unit. For the UTF-8 bytes FF 61 the result is "?a".
            produced += sizeof(OutChar);
            in += sizeof(InChar);
            inLeft -= sizeof(InChar);
        } else {
            // Reached by EILSEQ in Strict mode and by other errors in either mode, such as EINVAL
            // for input that stops inside a character. The partial output is dropped.
            return unexpected(LastError());
        }
    }
}

// Initial room: one output unit per narrow input unit, six bytes per wide input character.
template <typename OutChar, typename InChar>
expected<std::basic_string<OutChar>, std::error_code> Convert(std::basic_string_view<InChar> input,
                                                              ConvertStringMode mode, Slot slot) {
    Locales& locales = Locales::GetThreadLocales();
    // The mode picks the descriptor set and slot picks the direction within it. This is only a
    // reference; the set keeps ownership.
    const unique_iconv& descriptor = DescriptorsFor(locales, mode).*slot;
    // Five narrow bytes start with 5 output units, five wide characters with 30 bytes. This is
    // only a first guess, as RunIconv grows the buffer when needed.
    const std::size_t room = sizeof(InChar) == 1 ? input.size() : input.size() * 6;
    if (!descriptor)
        return unexpected(std::error_code(EINVAL, std::system_category()));
    return RunIconv<OutChar>(descriptor.get(), input, room, mode);
}

// In a UTF-8 locale the two encodings are the same: a copy, whatever the bytes or the mode.
expected<std::string, std::error_code> ConvertNarrow(std::string_view input, ConvertStringMode mode, Slot slot) {
    if (Locales::GetThreadLocales().IsUtf8())
        return std::string(input);
    return Convert<char>(input, mode, slot);
}

}  // namespace

expected<std::string, std::error_code> ConvertMultibyteToUtf8(std::string_view text, ConvertStringMode mode) {
    return ConvertNarrow(text, mode, &Locales::Descriptors::multibyteToUtf8);
}

expected<std::string, std::error_code> ConvertUtf8ToMultibyte(std::string_view text, ConvertStringMode mode) {
    return ConvertNarrow(text, mode, &Locales::Descriptors::utf8ToMultibyte);
}

// Wide conversions bypass ConvertNarrow's shortcut, because the bytes need converting to wchar_t
// even in a UTF-8 locale.
expected<WideString, std::error_code> ConvertMultibyteToWide(std::string_view text, ConvertStringMode mode) {
    return Convert<wchar_t>(text, mode, &Locales::Descriptors::multibyteToWide);
}

expected<WideString, std::error_code> ConvertUtf8ToWide(std::string_view text, ConvertStringMode mode) {
    return Convert<wchar_t>(text, mode, &Locales::Descriptors::utf8ToWide);
}

expected<std::string, std::error_code> ConvertWideToUtf8(WideStringView text, ConvertStringMode mode) {
    return Convert<char>(text, mode, &Locales::Descriptors::wideToUtf8);
}

expected<std::string, std::error_code> ConvertWideToMultibyte(WideStringView text, ConvertStringMode mode) {
    return Convert<char>(text, mode, &Locales::Descriptors::wideToMultibyte);
}

// The same test that makes ConvertNarrow copy, so true means the two narrow conversions return
// their input unchanged.
bool IsMultibyteEncodingUtf8() {
    return Locales::GetThreadLocales().IsUtf8();
}

}  // namespace sarvik
