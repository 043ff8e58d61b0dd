/*
 * Builds immutable string objects from bytes in three encodings and copies their text back out.
 * Creation first converts the input to UTF-8, then one pass validates the result and counts its
 * UTF-16 units, so malformed input yields null and no object. Readers work from the stored text
 * and length, and only copying out converts again.
 */
#include "platform/cf/CFString.h"

#include <cstring>
#include <optional>

#include "platform/cf/Utf8.h"

namespace platform::cf {

String::String(std::string utf8, CFIndex utf16Length) : m_utf8(std::move(utf8)), m_utf16Length(utf16Length) {}

CFTypeID String::TypeID() {
    static const CFTypeID id = RegisterTypeID("CFString");
    return id;
}

bool String::Equals(const Object& other) const {
    // Comparing bytes is enough, since well-formed UTF-8 has one form per code point. No
    // normalisation is done: a precomposed letter differs from the same letter with a combining
    // accent.
    return m_utf8 == static_cast<const String&>(other).m_utf8;
}

namespace {

std::optional<std::string> DecodeToUtf8(std::string_view bytes, CFStringEncoding encoding) {
    switch (encoding) {
        case kCFStringEncodingUTF8:
            // Copied unchecked here; CFStringCreateWithBytes rejects malformed text when it counts
            // the units.
            return std::string(bytes);
        case kCFStringEncodingISOLatin1:
            return utf8::FromLatin1(bytes);
        case kCFStringEncodingASCII:
            for (char c : bytes)
                if (static_cast<unsigned char>(c) > 0x7F)
                    return std::nullopt;
            return std::string(bytes);
        default:
            return std::nullopt;
    }
}

std::optional<std::string> EncodeFromUtf8(const std::string& text, CFStringEncoding encoding) {
    switch (encoding) {
        case kCFStringEncodingUTF8:
            return text;
        case kCFStringEncodingISOLatin1:
            return utf8::ToSingleByte(text, 0xFF);
        case kCFStringEncodingASCII:
            return utf8::ToSingleByte(text, 0x7F);
        default:
            return std::nullopt;
    }
}

}  // namespace

}  // namespace platform::cf

using platform::cf::String;

CFTypeID CFStringGetTypeID() {
    return String::TypeID();
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes, CFStringEncoding encoding,
                                    Boolean isExternalRepresentation) {
    // A null pointer with a count of zero passes and gives an empty string.
    if (numBytes < 0 || (bytes == nullptr && numBytes > 0) || isExternalRepresentation)
        return nullptr;
    const std::string_view input(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(numBytes));
    auto utf8 = platform::cf::DecodeToUtf8(input, encoding);
    if (!utf8)
        return nullptr;
    const auto units = platform::cf::utf8::Utf16Length(*utf8);
    if (!units)
        return nullptr;
    return platform::cf::Object::Create<String>(std::move(*utf8), static_cast<CFIndex>(*units));
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding) {
    if (text == nullptr)
        return nullptr;
    // strlen stops at the first zero, so text with embedded zeros has to go through
    // CFStringCreateWithBytes.
    return CFStringCreateWithBytes(allocator, reinterpret_cast<const UInt8*>(text),
                                   static_cast<CFIndex>(std::strlen(text)), encoding, false);
}

CFIndex CFStringGetLength(CFStringRef string) {
    return string->Utf16Length();
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    switch (encoding) {
        case kCFStringEncodingUTF8:
            // The terminating zero is not included, so a caller sizing a buffer adds one.
            return length * 3;  // a UTF-16 unit takes at most 3 bytes; a pair takes 4
        case kCFStringEncodingISOLatin1:
        case kCFStringEncodingASCII:
            return length;
        default:
            return kCFNotFound;
    }
}

const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding) {
    // A reader of a C string would stop at an embedded zero and silently lose the rest.
    if (encoding != kCFStringEncodingUTF8 || string->HasEmbeddedNul())
        return nullptr;
    // The pointer is into the string's own storage and is valid only while the object lives.
    return string->Utf8().c_str();
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
    const auto encoded = platform::cf::EncodeFromUtf8(string->Utf8(), encoding);
    // The sign is tested before the cast, which would turn a negative size into a huge one. Five
    // bytes of text need a bufferSize of at least 6.
    if (!encoded || bufferSize <= 0 || static_cast<std::size_t>(bufferSize) < encoded->size() + 1)
        return false;
    std::memcpy(buffer, encoded->data(), encoded->size());
    buffer[encoded->size()] = '\0';
    return true;
}
