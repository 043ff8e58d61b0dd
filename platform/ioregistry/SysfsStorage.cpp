// Block devices: a driver entry with the device's I/O statistics, the whole disk's media below it
// and one media entry per partition below that. Devices of size 0 (an unattached loop device, an
// empty drive) have no media and are left out.
#include <algorithm>
#include <sstream>

#include "platform/ioregistry/SysfsTree.h"

namespace platform::ioregistry {
namespace {

using plist::PropertyNumber;
using plist::PropertyValue;

constexpr std::uint64_t kSectorBytes = 512;  // /sys counts sizes and transfers in 512-byte sectors
constexpr std::uint64_t kNanosecondsPerMillisecond = 1000000;

PropertyValue Unsigned(std::uint64_t value) { return PropertyValue(PropertyNumber::fromUInt64(value)); }

// The first eight counters of the device's stat file: reads, merged reads, sectors read,
// milliseconds reading, then the same four for writes.
std::optional<plist::PropertyDictionary> Statistics(const std::filesystem::path& statFile) {
    const auto line = SysfsTree::readText(statFile);
    if (!line) {
        return std::nullopt;
    }
    std::istringstream fields(*line);
    std::uint64_t counters[8] = {};
    for (auto& counter : counters) {
        if (!(fields >> counter)) {
            return std::nullopt;
        }
    }
    return plist::PropertyDictionary{
        {"Operations (Read)", Unsigned(counters[0])},
        {"Bytes (Read)", Unsigned(counters[2] * kSectorBytes)},
        {"Total Time (Read)", Unsigned(counters[3] * kNanosecondsPerMillisecond)},
        {"Operations (Write)", Unsigned(counters[4])},
        {"Bytes (Write)", Unsigned(counters[6] * kSectorBytes)},
        {"Total Time (Write)", Unsigned(counters[7] * kNanosecondsPerMillisecond)},
    };
}

struct Partition {
    std::string name;
    std::filesystem::path path;
    std::uint64_t number = 0;
};

std::vector<Partition> Partitions(const std::filesystem::path& disk) {
    std::vector<Partition> partitions;
    std::error_code error;
    for (std::filesystem::directory_iterator it(disk, error), end; !error && it != end; it.increment(error)) {
        if (const auto number = SysfsTree::readNumber(it->path() / "partition")) {
            partitions.push_back({it->path().filename().string(), it->path(), *number});
        }
    }
    std::sort(partitions.begin(), partitions.end(),
              [](const Partition& a, const Partition& b) { return a.number < b.number; });
    return partitions;
}

plist::PropertyDictionary Media(const std::string& name, const std::filesystem::path& folder, bool whole, bool leaf,
                                bool removable, std::uint64_t blockSize) {
    plist::PropertyDictionary media;
    media.set("BSD Name", PropertyValue(name));
    media.set("Whole", PropertyValue(whole));
    media.set("Leaf", PropertyValue(leaf));
    media.set("Ejectable", PropertyValue(removable));
    media.set("Removable", PropertyValue(removable));
    media.set("Writable", PropertyValue(SysfsTree::readNumber(folder / "ro").value_or(0) == 0));
    media.set("Size", Unsigned(SysfsTree::readNumber(folder / "size").value_or(0) * kSectorBytes));
    media.set("Preferred Block Size", Unsigned(blockSize));
    return media;
}

}  // namespace

void addBlockStorage(SysfsTree& tree) {
    for (const auto& disk : tree.devices("block")) {
        if (SysfsTree::readNumber(disk.path / "size").value_or(0) == 0) {
            continue;
        }
        plist::PropertyDictionary driver;
        if (auto statistics = Statistics(disk.path / "stat")) {
            driver.set("Statistics", PropertyValue(std::move(*statistics)));
        }
        const auto driverEntry = tree.add(tree.nearest(disk.path.parent_path()), disk.path.string() + "#driver",
                                          disk.name, "IOBlockStorageDriver", std::move(driver));
        const bool removable = SysfsTree::readNumber(disk.path / "removable").value_or(0) == 1;
        const auto blockSize = SysfsTree::readNumber(disk.path / "queue/logical_block_size").value_or(kSectorBytes);
        const auto partitions = Partitions(disk.path);
        const auto whole = tree.add(driverEntry, disk.path.string(), disk.name, "IOMedia",
                                    Media(disk.name, disk.path, true, partitions.empty(), removable, blockSize),
                                    disk.path);
        for (const auto& partition : partitions) {
            auto media = Media(partition.name, partition.path, false, true, removable, blockSize);
            media.set("Partition ID", Unsigned(partition.number));
            tree.add(whole, partition.path.string(), partition.name, "IOMedia", std::move(media), partition.path);
        }
    }
}

}  // namespace platform::ioregistry
