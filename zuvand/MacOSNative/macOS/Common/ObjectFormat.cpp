// Walks the format one conversion at a time: each printf conversion is handed to vsnprintf's
// sibling snprintf with the one argument it takes, read from the list by its length modifier, so
// "%@" can sit anywhere among them.
#include "MacOSNative/macOS/Common/ObjectFormat.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/cf/CFBase.h"
#include "platform/cf/CFObject.h"
#include "platform/cf/CFString.h"
#include "platform/plist/CFNumber.h"

namespace macosnative {
namespace {

std::string ObjectText(CFTypeRef object) {
    if (object == nullptr) {
        return "(null)";
    }
    if (const auto* text = platform::cf::CastRef<platform::cf::String>(object)) {
        return text->Utf8();
    }
    if (const auto* number = platform::cf::CastRef<platform::cf::Number>(object)) {
        return number->IsFloat() ? std::to_string(number->AsDouble()) : std::to_string(number->AsInt64());
    }
    return std::string("<") + platform::cf::TypeIDName(CFGetTypeID(object)) + ">";
}

template <typename Value>
void Append(std::string& out, const std::string& spec, Value value) {
    char small[128];
    const int needed = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (needed < 0) {
        return;
    }
    if (static_cast<std::size_t>(needed) < sizeof small) {
        out.append(small, static_cast<std::size_t>(needed));
        return;
    }
    std::string large(static_cast<std::size_t>(needed) + 1, '\0');
    std::snprintf(large.data(), large.size(), spec.c_str(), value);
    out.append(large.data(), static_cast<std::size_t>(needed));
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string formatWithObjects(const char* format, va_list arguments) {
    va_list list;
    va_copy(list, arguments);
    std::string out;
    for (const char* at = format; *at != '\0';) {
        if (*at != '%') {
            const char* next = std::strchr(at, '%');
            const std::size_t length = next ? static_cast<std::size_t>(next - at) : std::strlen(at);
            out.append(at, length);
            at += length;
            continue;
        }
        const char* start = at++;
        if (*at == '%') {
            out += '%';
            ++at;
            continue;
        }
        if (*at == '@') {
            out += ObjectText(va_arg(list, CFTypeRef));
            ++at;
            continue;
        }
        // Flags, width and precision ("*" is not taken: the module never passes one).
        at += std::strspn(at, "-+ #0123456789.'");
        std::string modifier;
        while (*at != '\0' && std::strchr("hlLqjzt", *at) != nullptr) {
            modifier += *at++;
        }
        const char conversion = *at;
        if (conversion == '\0') {
            out.append(start);
            break;
        }
        ++at;
        std::string spec(start, static_cast<std::size_t>(at - start));
        switch (conversion) {
            case 'd':
            case 'i':
                if (modifier == "l" || modifier == "ll" || modifier == "q" || modifier == "j" || modifier == "z" ||
                    modifier == "t") {
                    Append(out, spec, va_arg(list, long long));
                } else {
                    Append(out, spec, va_arg(list, int));
                }
                break;
            case 'u':
            case 'x':
            case 'X':
            case 'o':
            case 'c':
                if (modifier == "l" || modifier == "ll" || modifier == "q" || modifier == "j" || modifier == "z" ||
                    modifier == "t") {
                    Append(out, spec, va_arg(list, unsigned long long));
                } else {
                    Append(out, spec, va_arg(list, unsigned int));
                }
                break;
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                if (modifier == "L") {
                    Append(out, spec, va_arg(list, long double));
                } else {
                    Append(out, spec, va_arg(list, double));
                }
                break;
            case 's': {
                const char* text = va_arg(list, const char*);
                Append(out, spec, text ? text : "(null)");
                break;
            }
            case 'p':
                Append(out, spec, va_arg(list, void*));
                break;
            default:
                // Not a conversion the module uses: kept as written, taking no argument.
                out.append(spec);
                break;
        }
    }
    va_end(list);
    return out;
}
#pragma GCC diagnostic pop

}  // namespace macosnative
