// URL objects: the text kept as a string object, checked for the characters a URL may hold.
#include "platform/proxy/CFURL.h"

#include <cctype>

namespace platform::proxy {

namespace {

// RFC 3986's unreserved and reserved characters, and '%' for escapes checked apart.
bool IsUrlCharacter(unsigned char c) {
    // The unsigned type matters: isalnum is undefined for negative values, which a plain char
    // above 127 could give.
    if (std::isalnum(c))
        return true;
    switch (c) {
        case '-':
        case '.':
        case '_':
        case '~':
        case ':':
        case '/':
        case '?':
        case '#':
        case '[':
        case ']':
        case '@':
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
            return true;
        default:
            return false;
    }
}

}  // namespace

// Gives up the reference the constructor took over.
Url::~Url() {
    CFRelease(m_text);
}

CFTypeID Url::TypeID() {
    static const CFTypeID id = cf::RegisterTypeID("CFURL");
    return id;
}

// Only the text counts. The cast is unchecked, so `other` must be a Url.
bool Url::Equals(const Object& other) const {
    return CFEqual(m_text, static_cast<const Url&>(other).m_text) != 0;
}

bool Url::IsValidText(const std::string& text) {
    // Empty text passes, since only an offending character makes the check fail.
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            // The length test comes first so that both digit reads stay in range. In "a%4" the '%'
            // is at 1 and 3 >= 3 refuses it; in "a%41" 3 < 4 lets the digits be checked.
            if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
                return false;
            // Steps over the two digits; the loop's own increment then passes the second one.
            i += 2;
            continue;
        }
        if (!IsUrlCharacter(c))
            return false;
    }
    return true;
}

}  // namespace platform::proxy

using platform::proxy::Url;

CFTypeID CFURLGetTypeID() {
    return Url::TypeID();
}

CFURLRef CFURLCreateWithString(CFAllocatorRef, CFStringRef text, CFURLRef baseURL) {
    if (text == nullptr || baseURL != nullptr)
        return nullptr;
    if (!Url::IsValidText(text->Utf8()))
        return nullptr;
    // The retain makes the reference that Url takes over and its destructor releases, so the
    // caller's own reference to the text is untouched.
    return platform::cf::Object::Create<Url>(static_cast<CFStringRef>(CFRetain(text)));
}

CFStringRef CFURLGetString(CFURLRef url) {
    return url == nullptr ? nullptr : url->Text();
}
