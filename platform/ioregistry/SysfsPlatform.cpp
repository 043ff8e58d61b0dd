// The platform's device, the root of the device tree: the machine's maker, product and serial
// number from the firmware's DMI tables (PCs) or from the flattened device tree (boards).
#include "platform/ioregistry/SysfsTree.h"

namespace platform::ioregistry {
namespace {

using plist::PropertyValue;

// An absent fact and an empty one are different here: addPlatformDevice() stores an empty maker or
// product but leaves out an empty serial number or UUID.
struct MachineFacts {
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serial;
    std::optional<std::string> uuid;
};

MachineFacts dmiFacts(const std::filesystem::path& dmi) {
    // The values are matched to the fields by position, and all four have the same type, so a
    // changed order would still compile.
    return {SysfsTree::readText(dmi / "sys_vendor"), SysfsTree::readText(dmi / "product_name"),
            SysfsTree::readText(dmi / "product_serial"), SysfsTree::readText(dmi / "product_uuid")};
}

MachineFacts deviceTreeFacts(const std::filesystem::path& base) {
    MachineFacts facts;
    facts.product = SysfsTree::readText(base / "model");
    facts.serial = SysfsTree::readText(base / "serial-number");
    // "vendor,board": the maker is the prefix of the first compatible name.
    if (const auto compatible = SysfsTree::readText(base / "compatible")) {
        // "acme,board1" has its comma at 4 and gives "acme". Without a comma, or with one at the
        // very start, there is no maker to take and the field stays unset.
        const auto comma = compatible->find(',');
        if (comma != std::string::npos && comma > 0) {
            facts.manufacturer = compatible->substr(0, comma);
        }
    }
    return facts;
}

}  // namespace

void addPlatformDevice(SysfsTree& tree) {
    MachineFacts facts = dmiFacts(tree.sysRoot() / "class/dmi/id");
    // The device tree is used only when both maker and product are missing. It then replaces all
    // the facts, so a serial number or UUID found in the DMI folder is not carried over.
    if (!facts.manufacturer && !facts.product) {
        facts = deviceTreeFacts(tree.sysRoot() / "firmware/devicetree/base");
    }
    plist::PropertyDictionary properties;
    if (facts.manufacturer) {
        properties.set("manufacturer", SysfsTree::cStringData(*facts.manufacturer));
    }
    if (facts.product) {
        properties.set("product-name", SysfsTree::cStringData(*facts.product));
        properties.set("model", SysfsTree::cStringData(*facts.product));
    }
    if (facts.serial && !facts.serial->empty()) {
        properties.set("IOPlatformSerialNumber", PropertyValue(*facts.serial));
    }
    if (facts.uuid && !facts.uuid->empty()) {
        properties.set("IOPlatformUUID", PropertyValue(*facts.uuid));
    }
    // The entry is added even when no fact was found, under the name "Linux", so that other
    // devices have a platform entry to hang from.
    const std::string name = facts.product && !facts.product->empty() ? *facts.product : "Linux";
    // Registering the "devices" folder as this entry's path lets the upward search from a device
    // folder below it end here when nothing nearer has an entry.
    tree.add(tree.root(), "platform", name, "IOPlatformExpertDevice", std::move(properties),
             tree.sysRoot() / "devices");
}

}  // namespace platform::ioregistry
