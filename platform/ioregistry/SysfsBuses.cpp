// Devices on the PCI and USB buses, and the graphics cards among them.
#include <cstdio>

#include "platform/ioregistry/SysfsTree.h"

namespace platform::ioregistry {
namespace {

using plist::PropertyNumber;
using plist::PropertyValue;

constexpr std::uint32_t kDisplayControllerClass = 0x03;

std::string pciName(std::uint32_t classCode, std::uint32_t vendor, std::uint32_t device) {
    // The base class is the top byte of a 24-bit class code: 0x030200 >> 16 is 0x03, a display
    // controller. A code of 0, used when the class could not be read, falls through to the numeric
    // name.
    if ((classCode >> 16) == kDisplayControllerClass) {
        return "display";
    }
    // Two 32-bit numbers in hexadecimal take at most 3 + 8 + 1 + 8 characters and the terminator,
    // 21 in all, so the name is not cut. Vendor 0x8086 with device 0x1533 gives "pci8086,1533".
    char name[32];
    std::snprintf(name, sizeof name, "pci%x,%x", vendor, device);
    return name;
}

// An absent value leaves the key unset, while an empty text that was read is stored, so the two
// stay distinguishable to whoever reads the properties.
void setText(plist::PropertyDictionary& properties, const char* key, const std::optional<std::string>& text) {
    if (text) {
        properties.set(key, PropertyValue(*text));
    }
}

void setNumber(plist::PropertyDictionary& properties, const char* key, const std::optional<std::uint64_t>& number) {
    if (number) {
        properties.set(key, PropertyValue(PropertyNumber::fromUInt64(*number)));
    }
}

bool isCardName(const std::string& name) {
    // Accepts "card0" but not a connector such as "card0-HDMI-A-1", which fails at the hyphen. The
    // length test is needed because a bare "card" has no character after position 4, so the digit
    // search below would find nothing wrong with it.
    if (!name.starts_with("card") || name.size() == 4) {
        return false;
    }
    return name.find_first_not_of("0123456789", 4) == std::string::npos;
}

}  // namespace

void addPciDevices(SysfsTree& tree) {
    for (const auto& device : tree.devices("bus/pci/devices")) {
        const auto vendor = SysfsTree::readNumber(device.path / "vendor");
        const auto product = SysfsTree::readNumber(device.path / "device");
        // Both identifiers are required, as the entry's name and two of its properties are made
        // from them; a folder that lacks either gets no entry.
        if (!vendor || !product) {
            continue;
        }
        // A missing class does not drop the device: it is kept with class code 0 and a "pci..."
        // name.
        const auto classCode = static_cast<std::uint32_t>(SysfsTree::readNumber(device.path / "class").value_or(0));
        plist::PropertyDictionary properties;
        properties.set("vendor-id", SysfsTree::littleEndianData(static_cast<std::uint32_t>(*vendor)));
        properties.set("device-id", SysfsTree::littleEndianData(static_cast<std::uint32_t>(*product)));
        for (const auto& [file, key] :
             {std::pair{"subsystem_vendor", "subsystem-vendor-id"}, std::pair{"subsystem_device", "subsystem-id"},
              std::pair{"revision", "revision-id"}}) {
            // These three files are optional, and each one that cannot be read just leaves its key
            // out.
            if (const auto value = SysfsTree::readNumber(device.path / file)) {
                properties.set(key, SysfsTree::littleEndianData(static_cast<std::uint32_t>(*value)));
            }
        }
        properties.set("class-code", SysfsTree::littleEndianData(classCode));
        const auto name = pciName(classCode, static_cast<std::uint32_t>(*vendor), static_cast<std::uint32_t>(*product));
        properties.set("IOName", PropertyValue(name));
        // The search for a parent starts one folder up, so a device behind a bridge finds the
        // bridge's entry and never itself. The device's own folder is handed over as the last
        // argument so that entries found below it can be attached to it.
        tree.add(tree.nearest(device.path.parent_path()), device.path.string(), name, "IOPCIDevice",
                 std::move(properties), device.path);
    }
}

void addAccelerators(SysfsTree& tree) {
    for (const auto& card : tree.devices("class/drm")) {
        if (!isCardName(card.name)) {
            continue;
        }
        // The identifiers, load and memory size belong to the device behind the card, so they are
        // read through the card's "device" folder and not from the card's own.
        const auto device = card.path / "device";
        const auto vendor = SysfsTree::readNumber(device / "vendor");
        const auto product = SysfsTree::readNumber(device / "device");
        plist::PropertyDictionary properties;
        if (vendor && product) {
            char match[32];
            // The product comes first and the vendor second, in upper case: product 0x2684 of
            // vendor 0x10de gives "0x268410DE". The masks hold each number to four digits, so the
            // text keeps its fixed width of ten characters.
            std::snprintf(match, sizeof match, "0x%04X%04X", static_cast<unsigned>(*product & 0xffff),
                          static_cast<unsigned>(*vendor & 0xffff));
            properties.set("IOPCIMatch", PropertyValue(match));
        }
        plist::PropertyDictionary statistics;
        if (const auto busy = SysfsTree::readNumber(device / "gpu_busy_percent")) {
            statistics.set("Device Utilization %", PropertyValue(PropertyNumber::fromUInt64(*busy)));
        }
        // Set even when no load figure was read, so every accelerator has this dictionary,
        // possibly empty.
        properties.set("PerformanceStatistics", PropertyValue(std::move(statistics)));
        if (const auto vram = SysfsTree::readNumber(device / "mem_info_vram_total")) {
            // Bytes become whole units of 1024 * 1024, with the remainder dropped: 8589934592
            // gives 8192.
            properties.set("VRAM,totalMB", PropertyValue(PropertyNumber::fromUInt64(*vram / (1024 * 1024))));
        }
        tree.add(tree.nearest(card.path.parent_path()), card.path.string(), card.name, "IOAccelerator",
                 std::move(properties), card.path);
    }
}

void addUsbDevices(SysfsTree& tree) {
    for (const auto& device : tree.devices("bus/usb/devices")) {
        // USB identifiers are written in hexadecimal without a prefix.
        const auto vendor = SysfsTree::readNumber(device.path / "idVendor", 16);
        const auto product = SysfsTree::readNumber(device.path / "idProduct", 16);
        if (!vendor || !product) {
            continue;  // an interface of a device, not a device
        }
        plist::PropertyDictionary properties;
        // Unlike the PCI identifiers, which are stored as little-endian bytes, these are stored as
        // plain numbers.
        setNumber(properties, "idVendor", vendor);
        setNumber(properties, "idProduct", product);
        // The digits are read as hexadecimal like the identifiers, so "0210" becomes 0x210, which
        // is 528.
        setNumber(properties, "bcdDevice", SysfsTree::readNumber(device.path / "bcdDevice", 16));
        const auto productName = SysfsTree::readText(device.path / "product");
        const auto vendorName = SysfsTree::readText(device.path / "manufacturer");
        const auto serial = SysfsTree::readText(device.path / "serial");
        // Each of the three strings goes under two keys, so a lookup by either name finds the same
        // text; a change to one key's value has to be made to its twin as well.
        setText(properties, "kUSBProductString", productName);
        setText(properties, "USB Product Name", productName);
        setText(properties, "kUSBVendorString", vendorName);
        setText(properties, "USB Vendor Name", vendorName);
        setText(properties, "kUSBSerialNumberString", serial);
        setText(properties, "USB Serial Number", serial);
        // A device without a product string is named after its folder.
        tree.add(tree.nearest(device.path.parent_path()), device.path.string(), productName.value_or(device.name),
                 "IOUSBHostDevice", std::move(properties), device.path);
    }
}

}  // namespace platform::ioregistry
