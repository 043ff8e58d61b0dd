/*
 * Turns UTF-8 bytes into a new string object and back, reading directly from the object when it
 * can offer its characters and through a malloc'd buffer otherwise.
 */
#include "sarvik/base/CFStringFunctions.h"

#include <cstdlib>

#include "sarvik/base/Handles.h"

namespace sarvik::macos {

CFStringRef CreateCFStringFromString(std::string_view text) {
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

std::string GetStringFromCFString(CFStringRef string) {
    if (string == nullptr)
        return {};
    if (const char* direct = CFStringGetCStringPtr(string, kCFStringEncodingUTF8))
        return direct;

    // The largest size the text could need in UTF-8, plus one byte for the terminating zero.
    const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
    unique_malloc_chars buffer(static_cast<char*>(std::malloc(static_cast<std::size_t>(size))));
    if (!buffer || !CFStringGetCString(string, buffer.get(), size, kCFStringEncodingUTF8))
        return {};
    return buffer.get();
}

}  // namespace sarvik::macos
