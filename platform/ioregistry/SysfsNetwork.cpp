// Ethernet-type network interfaces that a device backs (virtual ones, loopback and tunnels have
// no entry in the platform's registry either): a controller entry below the device and the
// interface entry below the controller.
#include "platform/ioregistry/SysfsTree.h"

namespace platform::ioregistry {
namespace {

using plist::PropertyNumber;
using plist::PropertyValue;

constexpr std::uint64_t kEthernetType = 1;  // ARPHRD_ETHER

// Expects six two-digit octets with one character between them, 6 * 2 + 5 = 17 characters. Octet i
// starts at i * 3, so in "00:1a:2b:3c:4d:5e" octet 1 is "1a" at offset 3 and becomes 26. Hardware
// addresses of another length give no value, and the separators themselves are not examined.
std::optional<plist::PropertyData> macAddress(const std::filesystem::path& file) {
    const auto text = SysfsTree::readText(file);
    if (!text || text->size() != 17) {
        return std::nullopt;
    }
    plist::PropertyData bytes;
    for (std::size_t i = 0; i < 6; ++i) {
        const auto octet = text->substr(i * 3, 2);
        // Checked before the conversion because std::stoul throws on text without digits and
        // accepts a leading sign or space, so "+1" would pass as an octet.
        if (octet.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(octet, nullptr, 16)));
    }
    return bytes;
}

}  // namespace

void addNetworkInterfaces(SysfsTree& tree) {
    for (const auto& interface : tree.devices("class/net")) {
        const auto devicePath = tree.linkTarget(interface.path / "device");
        // An unreadable type is an empty optional, which also compares unequal to kEthernetType,
        // so such an interface is skipped.
        if (!devicePath || SysfsTree::readNumber(interface.path / "type") != kEthernetType) {
            continue;
        }
        const bool wireless = std::filesystem::exists(interface.path / "wireless") ||
                              std::filesystem::exists(interface.path / "phy80211");
        const auto parent = tree.nearest(*devicePath);
        // Anything not below a USB device counts as built in, PCI cards included.
        const bool builtin = !tree.below(SysfsParts::kUsbDevices, *devicePath);
        const auto mac = macAddress(interface.path / "address");

        plist::PropertyDictionary controller;
        if (mac) {
            controller.set("IOMACAddress", PropertyValue(*mac));
        }
        // The controller is added first because its entry is the parent of the interface entry
        // below. The "#controller" suffix gives it a key of its own, since both come from one
        // folder; only the interface is added with that folder as its device path.
        const auto controllerEntry =
            tree.add(parent, interface.path.string() + "#controller", interface.name,
                     wireless ? "IO80211Controller" : "IOEthernetController", std::move(controller));

        plist::PropertyDictionary properties;
        properties.set("BSD Name", PropertyValue(interface.name));
        if (mac) {
            properties.set("IOMACAddress", PropertyValue(*mac));
        }
        if (const auto mtu = SysfsTree::readNumber(interface.path / "mtu")) {
            properties.set("IOMaxTransferUnit", PropertyValue(PropertyNumber::fromUInt64(*mtu)));
        }
        properties.set("IOBuiltin", PropertyValue(builtin));
        // The wireless flag picks the class here as it did for the controller, so the two entries
        // are of the same family.
        tree.add(controllerEntry, interface.path.string(), interface.name,
                 wireless ? "IO80211Interface" : "IOEthernetInterface", std::move(properties), interface.path);
    }
}

}  // namespace platform::ioregistry
