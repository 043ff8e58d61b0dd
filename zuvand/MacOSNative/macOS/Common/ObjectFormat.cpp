// Walks the format one conversion at a time: each printf conversion is handed to vsnprintf's
// sibling snprintf with the one argument it takes, read from the list by its length modifier, so
// "%@" can sit anywhere among them. Conversions run in the C locale: the lines are read by
// programs, and a host's decimal comma ("61,250000") would change their numbers.
#include "MacOSNative/macOS/Common/ObjectFormat.h"

#include <locale.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "platform/cf/CFBase.h"
#include "platform/cf/CFObject.h"
#include "platform/cf/CFString.h"
#include "platform/plist/CFNumber.h"

namespace macosnative {
namespace {

// The calling thread's locale is the C locale while one lives; the process's is left alone, so
// other threads keep theirs.
class CLocaleScope {
public:
    // uselocale returns the locale it replaces, which is kept for the destructor. If the C locale
    // could not be created, nothing is switched and the null m_previous tells the destructor to
    // restore nothing.
    CLocaleScope() : m_previous(cLocale() ? ::uselocale(cLocale()) : nullptr) {}
    ~CLocaleScope() {
        if (m_previous) {
            ::uselocale(m_previous);
        }
    }
    // A copy would restore the previous locale a second time, possibly after another scope had
    // begun.
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    // Created once, on first use, and never freed, so later conversions only pay for the switch.
    // Initialisation of a function-local static is thread-safe.
    static locale_t cLocale() {
        static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        return c;
    }

    locale_t m_previous;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The value's type must be the one the spec's conversion and length modifier call for, since
// snprintf reads it unchecked; Format pairs the two.
template <typename Value>
void Append(std::string& out, const std::string& spec, Value value) {
    const CLocaleScope cLocale;
    char small[128];
    // snprintf returns the full length without the terminator even when it had to cut the text. A
    // result of 127 characters fits the buffer, while 128 leaves no room for the terminator and
    // takes the second pass.
    const int needed = std::snprintf(small, sizeof small, spec.c_str(), value);
    // A conversion that fails adds nothing to the output, and the rest of the format still runs.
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
#pragma GCC diagnostic pop

// A number's decimal form, as "%@" inserts it.
template <typename Number>
std::string NumberText(Number value) {
    std::string text;
    // Floating values go through Append to get its C locale and the six decimals of "%f", so 2.5
    // becomes "2.500000". Integers carry no decimals.
    if constexpr (std::is_floating_point_v<Number>) {
        Append(text, "%f", static_cast<double>(value));
    } else {
        text = std::to_string(value);
    }
    return text;
}

// Null is tested first because the casts and the type lookup below are meant for a real object. An
// object that is neither a string nor a number shows only its type name in angle brackets.
std::string ObjectText(CFTypeRef object) {
    if (object == nullptr) {
        return "(null)";
    }
    if (const auto* text = platform::cf::CastRef<platform::cf::String>(object)) {
        return text->Utf8();
    }
    if (const auto* number = platform::cf::CastRef<platform::cf::Number>(object)) {
        return number->IsFloat() ? NumberText(number->AsDouble()) : NumberText(number->AsInt64());
    }
    return std::string("<") + platform::cf::TypeIDName(CFGetTypeID(object)) + ">";
}

// Each of these modifiers is read as a 64-bit integer. "h" and "hh" are absent because C promotes
// short and char arguments to int, so the int read is the right one for them.
bool IsWide(const std::string& modifier) {
    return modifier == "l" || modifier == "ll" || modifier == "q" || modifier == "j" || modifier == "z" ||
           modifier == "t";
}

// Reads the arguments of a C variable argument list, each as its conversion says.
class VaListArguments {
public:
    // Reading from a copy leaves the caller's list where it was; the caller still has to end its
    // own, and the destructor ends this one.
    explicit VaListArguments(va_list arguments) { va_copy(m_list, arguments); }
    ~VaListArguments() { va_end(m_list); }
    VaListArguments(const VaListArguments&) = delete;
    VaListArguments& operator=(const VaListArguments&) = delete;

    // Value must be a type as it stands after default promotion, such as int or double: va_arg
    // with float or short is undefined. The list can't be checked, so the format has to match what
    // was passed.
    template <typename Value>
    Value next() {
        return va_arg(m_list, Value);
    }
    const char* text() { return va_arg(m_list, const char*); }
    void* pointer() { return va_arg(m_list, void*); }
    std::string objectText() { return ObjectText(va_arg(m_list, CFTypeRef)); }

private:
    va_list m_list;
};

// Reads an argument array in order, converting each element to what its conversion asks.
class ArrayArguments {
public:
    explicit ArrayArguments(std::span<const FormatArgument> arguments) : m_arguments(arguments) {}

    // A missing argument, or one that isn't a number, gives zero. A mismatched argument is still
    // used up, so those after it stay in step with their conversions.
    template <typename Value>
    Value next() {
        const FormatArgument* argument = take();
        if (argument == nullptr) {
            return Value{};
        }
        return std::visit(
            [](const auto& value) -> Value {
                using Kind = std::decay_t<decltype(value)>;
                if constexpr (std::is_arithmetic_v<Kind>) {
                    return static_cast<Value>(value);
                } else {
                    return Value{};
                }
            },
            *argument);
    }
    // The pointer refers to the string inside the caller's array, so it holds only as long as that
    // array does. Null, for a missing or non-string argument, becomes "(null)" in Format.
    const char* text() {
        const FormatArgument* argument = take();
        const auto* value = argument ? std::get_if<std::string>(argument) : nullptr;
        return value ? value->c_str() : nullptr;
    }
    void* pointer() {
        const FormatArgument* argument = take();
        const auto* value = argument ? std::get_if<ObjectArgument>(argument) : nullptr;
        // The const is dropped only to match the type "%p" takes; Format prints the address and
        // doesn't write through it.
        return value ? const_cast<void*>(value->object) : nullptr;
    }
    // Accepts whatever kind the argument is: a string goes in whole, an object through ObjectText
    // and a number in its decimal form. A missing argument reads as "(null)".
    std::string objectText() {
        const FormatArgument* argument = take();
        if (argument == nullptr) {
            return ObjectText(nullptr);
        }
        return std::visit(
            [](const auto& value) -> std::string {
                using Kind = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Kind, std::string>) {
                    return value;
                } else if constexpr (std::is_same_v<Kind, ObjectArgument>) {
                    return ObjectText(value.object);
                } else {
                    return NumberText(value);
                }
            },
            *argument);
    }

private:
    // Stops advancing at the end, so each further call gives null rather than reading past the
    // array.
    const FormatArgument* take() { return m_next < m_arguments.size() ? &m_arguments[m_next++] : nullptr; }

    std::span<const FormatArgument> m_arguments;
    std::size_t m_next = 0;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// One walk serves both argument sources, which need only offer next, text, pointer and objectText.
// Arguments are taken strictly in the order of the conversions, so each branch must take exactly
// as many as its conversion uses.
template <typename Arguments>
std::string Format(const char* format, Arguments& arguments) {
    std::string out;
    for (const char* at = format; *at != '\0';) {
        if (*at != '%') {
            // Plain text is copied in one run up to the next percent sign, or to the end when
            // there is none.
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
        // Recognised only directly after the percent sign; with a width, as in "%5@", it reaches
        // the default case and stays as written.
        if (*at == '@') {
            out += arguments.objectText();
            ++at;
            continue;
        }
        // Flags, width and precision ("*" is not taken: the module never passes one).
        at += std::strspn(at, "-+ #0123456789.'");
        std::string modifier;
        // strchr also matches the terminating zero, so without the first test the loop would run
        // past the end of the format.
        while (*at != '\0' && std::strchr("hlLqjzt", *at) != nullptr) {
            modifier += *at++;
        }
        const char conversion = *at;
        // The format ended inside a conversion: the unfinished part is kept as text, so "100%"
        // comes out as "100%".
        if (conversion == '\0') {
            out.append(start);
            break;
        }
        ++at;
        // The spec runs from the percent sign through the conversion letter, such as "%-8.3f", and
        // is a complete format for one value.
        std::string spec(start, static_cast<std::size_t>(at - start));
        switch (conversion) {
            case 'd':
            case 'i':
                if (IsWide(modifier)) {
                    Append(out, spec, arguments.template next<long long>());
                } else {
                    Append(out, spec, arguments.template next<int>());
                }
                break;
            case 'u':
            case 'x':
            case 'X':
            case 'o':
            case 'c':
                if (IsWide(modifier)) {
                    Append(out, spec, arguments.template next<unsigned long long>());
                } else {
                    Append(out, spec, arguments.template next<unsigned int>());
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
                // Only "L" changes the type here: a float is promoted to double when passed, and
                // "%lf" means the same as "%f" to printf.
                if (modifier == "L") {
                    Append(out, spec, arguments.template next<long double>());
                } else {
                    Append(out, spec, arguments.template next<double>());
                }
                break;
            case 's': {
                const char* text = arguments.text();
                // Passing a null pointer to "%s" is undefined in C, so the substitute text is
                // given instead; width and precision still apply to it.
                Append(out, spec, text ? text : "(null)");
                break;
            }
            case 'p':
                Append(out, spec, arguments.pointer());
                break;
            default:
                // Not a conversion the module uses: kept as written, taking no argument.
                out.append(spec);
                break;
        }
    }
    return out;
}
#pragma GCC diagnostic pop

}  // namespace

// The caller's list is not advanced, and the caller remains the one to call va_end on it.
std::string formatWithObjects(const char* format, va_list arguments) {
    VaListArguments reader(arguments);
    return Format(format, reader);
}

// Arguments beyond those the format uses are ignored. The array must stay alive for the call, and
// the returned string does not depend on it.
std::string formatWithObjects(const char* format, std::span<const FormatArgument> arguments) {
    ArrayArguments reader(arguments);
    return Format(format, reader);
}

}  // namespace macosnative
