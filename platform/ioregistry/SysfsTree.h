#pragma once
// The inside of SysfsRegistry: one snapshot being assembled from /sys, with the device paths of
// its entries (so each new entry finds its parent) and the small file readers every reader uses.
//
//   SysfsTree tree(sysRoot, classes);
//   auto disk = tree.add(tree.nearest(devicePath), devicePath, "vda", "IOMedia", properties);
//   auto snapshot = std::move(tree).finish();
//
// Used by one thread while one snapshot is made.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ioregistry/ClassHierarchy.h"
#include "platform/ioregistry/RegistrySnapshot.h"
#include "platform/plist/PropertyValue.h"

namespace platform::ioregistry {

class SysfsTree {
public:
    SysfsTree(std::filesystem::path sysRoot, const ClassHierarchy& classes);

    const std::filesystem::path& sysRoot() const { return m_sysRoot; }

    // The entries of a /sys folder of links (bus/pci/devices, class/net, ...) as the device
    // folders they point to, in path order (so a device comes before the devices below it);
    // `name` of each is the link's own name.
    struct Device {
        std::string name;
        std::filesystem::path path;
    };
    std::vector<Device> devices(const std::filesystem::path& folder) const;

    void setPlatform(std::shared_ptr<const RegistryEntry> platform) { m_platform = std::move(platform); }
    const std::shared_ptr<const RegistryEntry>& platform() const { return m_platform; }
    std::shared_ptr<const RegistryEntry> root() const { return m_builder.root(); }

    // The entry of the device folder or of the nearest folder above it that has one; the
    // platform's device when none has.
    std::shared_ptr<const RegistryEntry> nearest(const std::filesystem::path& devicePath) const;
    // The first entry of `className` at or above `entry`; null when there is none.
    static std::shared_ptr<const RegistryEntry> ancestor(std::shared_ptr<const RegistryEntry> entry,
                                                         std::string_view className);

    // Adds an entry of `className` ("IOClass" is set to it) with the parent given. With
    // `devicePath`, later entries below that folder find this one as their parent.
    std::shared_ptr<const RegistryEntry> add(const std::shared_ptr<const RegistryEntry>& parent, std::string key,
                                             std::string name, const std::string& className,
                                             plist::PropertyDictionary properties,
                                             const std::optional<std::filesystem::path>& devicePath = std::nullopt);

    std::shared_ptr<const RegistrySnapshot> finish() &&;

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
    std::filesystem::path m_sysRoot;
    const ClassHierarchy& m_classes;
    RegistrySnapshot::Builder m_builder;
    std::shared_ptr<const RegistryEntry> m_platform;
    std::map<std::string, std::shared_ptr<const RegistryEntry>> m_byDevicePath;
};

// The readers, each adding the entries of one kind of hardware (SysfsRegistry calls them in this
// order, so parents exist before their children).
void addPlatformDevice(SysfsTree& tree);
void addPciDevices(SysfsTree& tree);
void addAccelerators(SysfsTree& tree);
void addUsbDevices(SysfsTree& tree);
void addNetworkInterfaces(SysfsTree& tree);
void addBlockStorage(SysfsTree& tree);
void addBatteries(SysfsTree& tree);

}  // namespace platform::ioregistry
