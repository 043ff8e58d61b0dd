#pragma once
// The inside of SysfsRegistry: one part of a snapshot (one kind of hardware) being read from
// /sys, with the device folders of its entries, and the small file readers every reader uses.
//
//   SysfsTree tree(parts, SysfsParts::kBlockStorage, identityPrefix);
//   auto disk = tree.add(tree.nearest(diskFolder.parent_path()), diskFolder, "vda", "IOMedia",
//                        properties, diskFolder);
//
// Used by one thread while one part is read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ioregistry/RegistrySnapshot.h"
#include "platform/ioregistry/SysfsParts.h"
#include "platform/plist/PropertyValue.h"

namespace platform::ioregistry {

class SysfsTree {
public:
    SysfsTree(const SysfsParts& parts, std::size_t partIndex, std::string identityPrefix);

    const std::filesystem::path& sysRoot() const { return m_parts.source().sysRoot; }

    // The entries of a /sys folder of links (bus/pci/devices, class/net, ...) as the device
    // folders they point to, in path order (so a device comes before the devices below it);
    // `name` of each is the link's own name. Each link is resolved once.
    struct Device {
        std::string name;
        std::filesystem::path path;
    };
    std::vector<Device> devices(const std::filesystem::path& folder) const;
    // The device folder a link inside a device's folder points to ("device" of an interface).
    std::optional<std::filesystem::path> linkTarget(const std::filesystem::path& link) const;

    // Where a new entry sits: below an entry the reader has, or below the entry of the nearest
    // device folder at or above a folder, in this part or an earlier one (found when the parent
    // is first asked for; the platform's device when no folder has an entry).
    struct Parent {
        // Implicit, so the reader passes the entry it has.
        Parent(std::shared_ptr<const RegistryEntry> entry) : entry(std::move(entry)) {}
        explicit Parent(std::filesystem::path folder) : nearestTo(std::move(folder)) {}

        std::shared_ptr<const RegistryEntry> entry;
        std::filesystem::path nearestTo;
    };
    Parent nearest(const std::filesystem::path& folder) const { return Parent(folder); }
    const std::shared_ptr<const RegistryEntry>& root() const { return m_parts.root(); }

    // Whether the folder lies at or below a device folder of an earlier part.
    bool below(std::size_t partIndex, const std::filesystem::path& folder) const;

    // Adds an entry of `className` ("IOClass" is set to it). With `devicePath`, later entries
    // below that folder find this one as their parent.
    std::shared_ptr<const RegistryEntry> add(const Parent& parent, const std::string& key, std::string name,
                                             const std::string& className, plist::PropertyDictionary properties,
                                             const std::optional<std::filesystem::path>& devicePath = std::nullopt);

    RegistrySnapshot::Entries entries() && { return std::move(m_entries); }
    SysfsParts::DevicePaths devicePaths() && { return std::move(m_byDevicePath); }

    // The first line of a file without its trailing blanks and NUL bytes; absent when the file
    // cannot be read.
    static std::optional<std::string> readText(const std::filesystem::path& file);
    // A number in `base` (10 or 16), or hexadecimal with a 0x prefix; absent when unreadable or
    // not a number.
    static std::optional<std::uint64_t> readNumber(const std::filesystem::path& file, int base = 10);
    // A text as the device tree keeps it: its bytes and a NUL.
    static plist::PropertyValue cStringData(const std::string& text);
    // A 32-bit number as the platform's PCI nubs keep it: four little-endian bytes.
    static plist::PropertyValue littleEndianData(std::uint32_t value);

private:
    const SysfsParts& m_parts;
    const std::size_t m_partIndex;
    const std::string m_identityPrefix;
    RegistrySnapshot::Entries m_entries;
    SysfsParts::DevicePaths m_byDevicePath;
};

// The readers, each adding the entries of one kind of hardware (part SysfsParts::k... each).
void addPlatformDevice(SysfsTree& tree);
void addPciDevices(SysfsTree& tree);
void addAccelerators(SysfsTree& tree);
void addUsbDevices(SysfsTree& tree);
void addNetworkInterfaces(SysfsTree& tree);
void addBlockStorage(SysfsTree& tree);
void addBatteries(SysfsTree& tree);

}  // namespace platform::ioregistry
