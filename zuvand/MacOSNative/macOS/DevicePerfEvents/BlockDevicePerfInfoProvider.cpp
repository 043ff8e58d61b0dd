// Statistics missing or of another kind count as 0.
#include "MacOSNative/macOS/DevicePerfEvents/BlockDevicePerfInfoProvider.h"

#include <algorithm>

#include "MacOSNative/macOS/Common/IORegistry.h"
#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {
namespace {

std::string lowered(std::string text) {
    // Taking the character as unsigned matters: tolower is undefined for negative values other
    // than EOF, which bytes above 0x7F would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A missing counter and a counter of 0 look the same to the caller.
std::uint64_t unsignedOf(const PropertyDictionary& statistics, const char* key) {
    const auto* number = statistics.number(key);
    return number ? number->asUInt64() : 0;
}

}  // namespace

BlockDevicePerfInfoProvider::BlockDevicePerfInfoProvider(std::shared_ptr<IIORegistrySearching> ioRegistry)
    : ioRegistry_(std::move(ioRegistry)) {}

std::optional<std::vector<BlockDevicePerfInfo>> BlockDevicePerfInfoProvider::tryGetPerfInfo() {
    using entry = IORegistry::entry;
    // Without a registry the answer is the same as for a failed search: absent, not an empty list.
    const auto drivers = ioRegistry_ ? ioRegistry_->searchFor(entry::ioBlockStorageDriver) : std::nullopt;
    if (!drivers) {
        Logger::shared().logWith(Logger::error, "Could not fetch IOBlockStorageDriver info.");
        return std::nullopt;
    }
    std::vector<BlockDevicePerfInfo> list;
    for (const auto& properties : *drivers) {
        const auto* ioClass = properties.text(entry::ioClass);
        const auto* statistics = properties.dictionary(entry::statistics);
        // The class name is compared without regard to case. An entry of another class, or one
        // without statistics, is logged and passed over, and the rest of the list still counts.
        if (!ioClass || lowered(*ioClass) != lowered(entry::ioBlockStorageDriver) || !statistics) {
            Logger::shared().logWith(Logger::error, "Could not read statistics info from IOBlockStorageDriver.");
            continue;
        }
        BlockDevicePerfInfo info;
        info.readDuration = unsignedOf(*statistics, entry::totalTimeRead);
        info.writeDuration = unsignedOf(*statistics, entry::totalTimeWrite);
        // One zero is enough: a driver with a read time of 500 and a write time of 0 is left out,
        // without a log line.
        if (info.readDuration == 0 || info.writeDuration == 0) {
            continue;
        }
        info.readCount = unsignedOf(*statistics, entry::operationsRead);
        info.readBytes = unsignedOf(*statistics, entry::bytesRead);
        info.writeCount = unsignedOf(*statistics, entry::operationsWrite);
        info.writeBytes = unsignedOf(*statistics, entry::bytesWrite);
        list.push_back(info);
    }
    // The list may be empty, which means the search worked but no driver qualified.
    return list;
}

}  // namespace macosnative
