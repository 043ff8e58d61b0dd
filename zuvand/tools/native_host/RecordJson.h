#pragma once
// One JSON line per record or log line, with the field names of the record header. A record
// printer fills a JsonLine field by field and prints it:
//
//   JsonLine line("device_info_t");
//   line.text("vendor", info.vendor).number("memoryBytes", info.memoryBytes);
//   line.print();                                         // {"record":"device_info_t",...}
//
// print() writes one whole line to the JSON output under a lock, so lines from the module's
// many threads never interleave. The JSON output is standard output until keepStandardOutputForJson()
// gives it a descriptor of its own and sends every other write to standard output (the module's
// own diagnostics) to standard error.

#include <nlohmann/json.hpp>

#include "MacOSNative/macOS/Common/FloatText.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace nativehost {

class JsonLine {
public:
    explicit JsonLine(std::string_view record);

    // A fixed array (read up to its NUL) or a heap text (null prints as null).
    template <std::size_t N>
    JsonLine& text(const char* name, const char (&array)[N]) {
        return field(name, std::string(array, strnlen(array, N)));
    }
    JsonLine& text(const char* name, const char* heap);
    // A float prints as its shortest text (23.59), not as the double digits of its value.
    template <typename Number>
    JsonLine& number(const char* name, Number value) {
        if constexpr (std::is_same_v<Number, float>)
            return field(name, macosnative::shortestDouble(value));
        else
            return field(name, value);
    }
    JsonLine& field(const char* name, nlohmann::ordered_json value);
    nlohmann::ordered_json& json() { return m_json; }

    void print() const;

private:
    nlohmann::ordered_json m_json;
};

// Called once, before any thread is started: standard output then carries JSON lines only.
// False when the descriptors cannot be set up (everything then goes to standard output).
bool keepStandardOutputForJson();

// Texts from the system may hold bytes that are not UTF-8; those are replaced, never refused.
std::string jsonText(std::string_view text);

}  // namespace nativehost
