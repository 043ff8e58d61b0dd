/*
 * Goes through text: to_chars writes the fewest digits that read back as the same float, and
 * from_chars reads those digits as a double.
 */
#include "MacOSNative/macOS/Common/FloatText.h"

#include <charconv>
#include <cmath>

namespace macosnative {

double shortestDouble(float value) {
    double shortest = static_cast<double>(value);
    if (!std::isfinite(value))
        return shortest;
    // Ample for the shortest text of a float, sign and exponent included, so to_chars cannot run
    // out of room.
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    std::from_chars(text, written.ptr, shortest);
    return shortest;
}

}  // namespace macosnative
