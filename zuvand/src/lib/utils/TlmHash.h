#pragma once
// Hashes of the values composite keys are made of (label sets, the system-information
// decorators), and the step that combines two of them. The values live only in memory.
//
//   std::size_t h = telemetry::TlmHash(osMajor);
//   h = telemetry::TlmCombineHash(h, telemetry::TlmHash(osName));

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace telemetry {

// seed ^ (h + 0x9e3779b9 + (seed << 6) + (seed >> 2)), in unsigned 64-bit arithmetic.
constexpr std::uint64_t TlmCombineHash(std::uint64_t seed, std::uint64_t h) {
    return seed ^ (h + 0x9e3779b9ULL + (seed << 6) + (seed >> 2));
}

// Strings and integers hash as the standard library hashes them (an unsigned 32-bit value is
// its own hash).
template <typename T>
std::uint64_t TlmHash(const T& value) {
    return std::hash<T>{}(value);
}

template <typename First, typename Second>
std::uint64_t TlmHash(const std::pair<First, Second>& value) {
    return TlmCombineHash(TlmHash(value.first), TlmHash(value.second));
}

// 0 for an empty vector; else the first element's hash combined with each further one in turn.
template <typename T>
std::uint64_t TlmHash(const std::vector<T>& values) {
    if (values.empty())
        return 0;
    std::uint64_t h = TlmHash(values.front());
    for (std::size_t i = 1; i < values.size(); ++i)
        h = TlmCombineHash(h, TlmHash(values[i]));
    return h;
}

}  // namespace telemetry
