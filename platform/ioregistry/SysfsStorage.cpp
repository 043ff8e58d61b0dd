// Block devices: a driver entry with the device's I/O statistics, the whole disk's media below it
// and one media entry per partition below that. Devices of size 0 (an unattached loop device, an
// empty drive) have no media and are left out. A disk on the USB bus is ejectable, as the
// platform's external disks are, even when its medium does not count as removable.
#include <algorithm>
#include <charconv>

#include "platform/ioregistry/SysfsTree.h"

namespace platform::ioregistry {
namespace {

using plist::PropertyNumber;
using plist::PropertyValue;

constexpr std::uint64_t kSectorBytes = 512;  // /sys counts sizes and transfers in 512-byte sectors
constexpr std::uint64_t kNanosecondsPerMillisecond = 1000000;

PropertyValue unsignedNumber(std::uint64_t value) {
    return PropertyValue(PropertyNumber::fromUInt64(value));
}

// The first eight counters of the device's stat file: reads, merged reads, sectors read,
// milliseconds reading, then the same four for writes.
std::optional<plist::PropertyDictionary> readStatistics(const std::filesystem::path& statFile) {
    const auto line = SysfsTree::readText(statFile);
    if (!line) {
        return std::nullopt;
    }
    const char* at = line->data();
    const char* const end = line->data() + line->size();
    std::uint64_t counters[8] = {};
    for (auto& counter : counters) {
        while (at != end && (*at == ' ' || *at == '\t')) {
            ++at;
        }
        const auto [next, error] = std::from_chars(at, end, counter);
        if (error != std::errc()) {
            return std::nullopt;
        }
        at = next;
    }
    return plist::PropertyDictionary{
        {"Operations (Read)", unsignedNumber(counters[0])},
        {"Bytes (Read)", unsignedNumber(counters[2] * kSectorBytes)},
        {"Total Time (Read)", unsignedNumber(counters[3] * kNanosecondsPerMillisecond)},
        {"Operations (Write)", unsignedNumber(counters[4])},
        {"Bytes (Write)", unsignedNumber(counters[6] * kSectorBytes)},
        {"Total Time (Write)", unsignedNumber(counters[7] * kNanosecondsPerMillisecond)},
    };
}

struct Partition {
    std::string name;
    std::filesystem::path path;
    std::uint64_t number = 0;
};

// A disk's partitions are the folders in its own that the kernel names after it ("nvme0n1p2",
// "sda1") and that have a partition number; the disk's other attributes are not asked.
std::vector<Partition> readPartitions(const std::filesystem::path& disk) {
    std::vector<Partition> partitions;
    const std::string diskName = disk.filename().string();
    std::error_code error;
    for (std::filesystem::directory_iterator it(disk, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= diskName.size() || !name.starts_with(diskName)) {
            continue;
        }
        if (const auto number = SysfsTree::readNumber(it->path() / "partition")) {
            partitions.push_back({it->path().filename().string(), it->path(), *number});
        }
    }
    std::sort(partitions.begin(), partitions.end(),
              [](const Partition& a, const Partition& b) { return a.number < b.number; });
    return partitions;
}

// The device folder lies below a USB bus ("usb1", "usb2", ... under its host controller).
bool onUsbBus(const std::filesystem::path& deviceFolder) {
    for (const auto& component : deviceFolder) {
        const std::string name = component.string();
        if (name.size() > 3 && name.starts_with("usb") &&
            name.find_first_not_of("0123456789", 3) == std::string::npos) {
            return true;
        }
    }
    return false;
}

struct Removability {
    bool removable = false;
    bool ejectable = false;
};

plist::PropertyDictionary mediaProperties(const std::string& name, const std::filesystem::path& folder, bool whole,
                                          bool leaf, Removability removability, std::uint64_t blockSize,
                                          std::optional<std::uint64_t> sectors = std::nullopt) {
    plist::PropertyDictionary media;
    media.set("BSD Name", PropertyValue(name));
    media.set("Whole", PropertyValue(whole));
    media.set("Leaf", PropertyValue(leaf));
    media.set("Ejectable", PropertyValue(removability.ejectable));
    media.set("Removable", PropertyValue(removability.removable));
    media.set("Writable", PropertyValue(SysfsTree::readNumber(folder / "ro").value_or(0) == 0));
    if (!sectors) {
        sectors = SysfsTree::readNumber(folder / "size");
    }
    media.set("Size", unsignedNumber(sectors.value_or(0) * kSectorBytes));
    media.set("Preferred Block Size", unsignedNumber(blockSize));
    return media;
}

}  // namespace

void addBlockStorage(SysfsTree& tree) {
    for (const auto& disk : tree.devices("block")) {
        // Memory-backed and file-backed disks are not storage of their own: their blocks are
        // counted where they live.
        const bool virtualDisk =
            disk.name.rfind("loop", 0) == 0 || disk.name.rfind("ram", 0) == 0 || disk.name.rfind("zram", 0) == 0;
        const auto sectors = virtualDisk ? std::nullopt : SysfsTree::readNumber(disk.path / "size");
        if (virtualDisk || sectors.value_or(0) == 0) {
            continue;
        }
        plist::PropertyDictionary driver;
        if (auto statistics = readStatistics(disk.path / "stat")) {
            driver.set("Statistics", PropertyValue(std::move(*statistics)));
        }
        const auto driverEntry = tree.add(tree.nearest(disk.path.parent_path()), disk.path.string() + "#driver",
                                          disk.name, "IOBlockStorageDriver", std::move(driver));
        Removability removability;
        removability.removable = SysfsTree::readNumber(disk.path / "removable").value_or(0) == 1;
        removability.ejectable = removability.removable || onUsbBus(disk.path);
        const auto blockSize = SysfsTree::readNumber(disk.path / "queue/logical_block_size").value_or(kSectorBytes);
        const auto partitions = readPartitions(disk.path);
        const auto whole =
            tree.add(driverEntry, disk.path.string(), disk.name, "IOMedia",
                     mediaProperties(disk.name, disk.path, true, partitions.empty(), removability, blockSize, sectors),
                     disk.path);
        for (const auto& partition : partitions) {
            auto media = mediaProperties(partition.name, partition.path, false, true, removability, blockSize);
            media.set("Partition ID", unsignedNumber(partition.number));
            tree.add(whole, partition.path.string(), partition.name, "IOMedia", std::move(media), partition.path);
        }
    }
}

}  // namespace platform::ioregistry
