#pragma once
// Hashing of composite keys (label sets, system-information keys): strings and integers by the
// standard hash, pairs and vectors by combining the hashes of their parts in order. The values
// live only in memory and may differ between builds.
//
//   std::size_t h = TlmHash(std::vector<std::pair<std::string, std::string>>{{"component", "x"}});
//   std::unordered_map<Labels, Value, LabelsHasher> byLabels;
//
// Stateless; safe on any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace telemetry {

inline std::uint64_t TlmCombineHash(std::uint64_t seed, std::uint64_t h) {
    return seed ^ (h + 0x9e3779b9ULL + (seed << 6) + (seed >> 2));
}

template <typename T>
std::uint64_t TlmHash(const T& value) {
    return std::hash<T>{}(value);
}

template <typename A, typename B>
std::uint64_t TlmHash(const std::pair<A, B>& value) {
    return TlmCombineHash(TlmHash(value.first), TlmHash(value.second));
}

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
