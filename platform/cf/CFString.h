#pragma once
// Immutable text objects of the object model, held as UTF-8.
//
//   CFStringRef s = CFStringCreateWithBytes(kCFAllocatorDefault, bytes, size,
//                                           kCFStringEncodingUTF8, false);
//   if (s == nullptr) ...                 // the bytes are not valid in that encoding
//   const char* direct = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
//   CFRelease(s);
//
// Lengths count UTF-16 code units, as the platform's string functions do.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cf/CFBase.h"
#include "platform/cf/CFObject.h"

using CFStringEncoding = uint32_t;
inline constexpr CFStringEncoding kCFStringEncodingASCII = 1;
inline constexpr CFStringEncoding kCFStringEncodingISOLatin1 = 2;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 3;
inline constexpr CFIndex kCFNotFound = -1;

namespace platform::cf {

class String final : public Object {
public:
    String(std::string utf8, CFIndex utf16Length);

    static CFTypeID TypeID();
    CFTypeID GetTypeID() const noexcept override { return TypeID(); }
    bool Equals(const Object& other) const override;

    const std::string& Utf8() const noexcept { return m_utf8; }
    CFIndex Utf16Length() const noexcept { return m_utf16Length; }
    bool HasEmbeddedNul() const noexcept { return m_utf8.find('\0') != std::string::npos; }

private:
    std::string m_utf8;
    CFIndex m_utf16Length;
};

}  // namespace platform::cf

using CFStringRef = const platform::cf::String*;

// C linkage, as on the system: a C caller reaches them through CoreFoundationC.h.
extern "C" {

CFTypeID CFStringGetTypeID();

// Null when the bytes are not valid text in the encoding, or the encoding is not supported.
// External representations (byte-order marks) are not supported: the flag must be false.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef allocator, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding);

CFIndex CFStringGetLength(CFStringRef string);

// The most bytes `length` UTF-16 units can take in the encoding; kCFNotFound for an unknown one.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);

// The text as a C string without copying, when it is available so (UTF-8 without embedded
// zeros); else null, and the caller copies with CFStringGetCString.
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding);

// Writes the text and a terminating zero; false when it does not fit in bufferSize bytes or
// cannot be represented in the encoding.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);

}  // extern "C"
