/*
 * Gives the tests the current second and a text count; CountOf needs a non-empty `part`, since it
 * moves on by that length.
 */
#include "src/lib/tlmLogger/fileLib/testing/LogTexts.h"

#include <ctime>

namespace telemetry::testing {

int64_t Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

}  // namespace telemetry::testing
