#pragma once
// One operating-system update the install history records, as the update source compares,
// caches and reports it. A value; equal when all four fields are, hashed over all four.

#include <cstdint>
#include <functional>
#include <string>

namespace macosnative {

enum class SystemUpdateEventType : std::uint32_t { install = 0, uninstall = 1 };

struct SystemUpdateInfo {
    SystemUpdateEventType type = SystemUpdateEventType::install;
    // Milliseconds since 1970.
    std::uint64_t timestamp = 0;
    std::string title;
    std::string revisionNumber;

    bool operator==(const SystemUpdateInfo& other) const = default;
};

struct SystemUpdateInfoHash {
    std::size_t operator()(const SystemUpdateInfo& info) const {
        std::size_t seed = std::hash<std::uint32_t>()(static_cast<std::uint32_t>(info.type));
        for (const std::size_t h : {std::hash<std::uint64_t>()(info.timestamp), std::hash<std::string>()(info.title),
                                    std::hash<std::string>()(info.revisionNumber)}) {
            seed ^= h + 0x9e3779b9 + (seed << 6) + (seed >> 2);
        }
        return seed;
    }
};

}  // namespace macosnative
