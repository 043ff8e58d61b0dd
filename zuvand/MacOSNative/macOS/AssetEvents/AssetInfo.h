#pragma once
// One snapshot of the machine's inventory facts for the asset record. A fact that could not be
// found keeps its initial value ("Unknown" texts, zero figures), so a record never carries a
// null text.
//
//   AssetInfo info;                        // every fact "Unknown" or 0
//   info.processor = "Acme Turbo 9000";
//
// A plain value; not for concurrent change.

#include <cstdint>
#include <string>

namespace macosnative {

class AssetInfo {
public:
    std::string firmwareVersion = "Unknown";
    std::uint64_t memoryBytes = 0;
    std::string processor = "Unknown";
    std::string systemType = "Unknown";
    std::string timeZone = "Unknown";
    double diskFreeSpaceMb = 0;
    float diskFreeSpacePercentage = 0;
};

}  // namespace macosnative
