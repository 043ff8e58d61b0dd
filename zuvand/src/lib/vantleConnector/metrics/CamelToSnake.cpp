/*
 * Builds the snake-case name in one pass over the bytes. The canSeparate check keeps underscores
 * from leading or doubling, while a trailing separator still leaves one: "a-" gives "a_".
 */
#include "src/lib/vantleConnector/metrics/CamelToSnake.h"

namespace telemetry {
namespace {

// ASCII only: the locale must not change a metric's name.
bool IsUpper(char c) {
    return c >= 'A' && c <= 'Z';
}

bool IsAlnum(char c) {
    return IsUpper(c) || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

char ToLower(char c) {
    return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string CamelToSnake(std::string_view name) {
    std::string result;
    const auto canSeparate = [&result] { return !result.empty() && result.back() != '_'; };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (!IsAlnum(c)) {
            if (canSeparate())
                result += '_';
            continue;
        }
        if (IsUpper(c) && canSeparate() && i > 0) {
            const bool previousUpper = IsUpper(name[i - 1]);
            // In "IOQueue", O stands between two capitals and joins the "i"; Q comes before a
            // lower-case letter and so starts a new word.
            const bool nextLowerOrDigit = i + 1 < name.size() && IsAlnum(name[i + 1]) && !IsUpper(name[i + 1]);
            if (!previousUpper || nextLowerOrDigit)
                result += '_';
        }
        result += ToLower(c);
    }
    return result;
}

}  // namespace telemetry
