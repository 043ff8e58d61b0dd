#pragma once
// URL objects of the object model: the text of an absolute or relative URL, refused when it
// holds what a URL cannot (spaces, controls, non-ASCII bytes, a '%' without two hex digits), as
// the platform's URL constructor refuses it.
//
//   CFURLRef url = CFURLCreateWithString(kCFAllocatorDefault, text, nullptr);
//   if (url == nullptr) ...              // not a URL
//   CFStringRef same = CFURLGetString(url);   // not retained for the caller
//   CFRelease(url);
//
// Immutable; any thread.

#include <string>

#include "platform/cf/CFBase.h"
#include "platform/cf/CFObject.h"
#include "platform/cf/CFString.h"

namespace platform::proxy {

class Url final : public cf::Object {
public:
    // Takes over one reference to `text`.
    explicit Url(CFStringRef text) : m_text(text) {}
    ~Url() override;

    static CFTypeID TypeID();
    CFTypeID GetTypeID() const noexcept override { return TypeID(); }
    bool Equals(const Object& other) const override;

    CFStringRef Text() const noexcept { return m_text; }

    // Whether the bytes may stand as a URL's text.
    static bool IsValidText(const std::string& text);

private:
    CFStringRef m_text;
};

}  // namespace platform::proxy

using CFURLRef = const platform::proxy::Url*;

CFTypeID CFURLGetTypeID();
// Null when the text is not a URL. A base URL is not supported and must be null.
CFURLRef CFURLCreateWithString(CFAllocatorRef allocator, CFStringRef text, CFURLRef baseURL);
CFStringRef CFURLGetString(CFURLRef url);
