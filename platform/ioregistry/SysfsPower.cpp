// Batteries. The kernel counts charge in microampere-hours (or energy in microwatt-hours, for
// batteries that report energy) and voltage in microvolts; the registry's battery keeps
// milli-units.
#include "platform/ioregistry/SysfsTree.h"

namespace platform::ioregistry {
namespace {

using plist::PropertyNumber;
using plist::PropertyValue;

// The division drops the remainder, so 4567890 becomes 4567. A missing reading leaves the key
// unset and is not reported as 0.
void setMilli(plist::PropertyDictionary& properties, const char* key, const std::optional<std::uint64_t>& micro) {
    if (micro) {
        properties.set(key, PropertyValue(PropertyNumber::fromUInt64(*micro / 1000)));
    }
}

}  // namespace

void addBatteries(SysfsTree& tree) {
    for (const auto& supply : tree.devices("class/power_supply")) {
        // Mains adapters and other supplies are passed over, and so is a supply whose type cannot
        // be read, because an empty optional is unequal to the text.
        if (SysfsTree::readText(supply.path / "type") != "Battery") {
            continue;
        }
        const auto& folder = supply.path;
        // The unit is chosen once and used for all three capacity files, so the current, full and
        // design figures can be compared with each other. For a battery that reports energy, the
        // same keys therefore hold milliwatt-hours and not milliampere-hours.
        const char* unit = std::filesystem::exists(folder / "charge_now") ? "charge" : "energy";
        // Joins the unit and a suffix into a file name: "charge" with "_full_design" gives
        // "charge_full_design".
        const auto file = [&](const char* suffix) { return folder / (std::string(unit) + suffix); };
        plist::PropertyDictionary properties;
        // A battery whose firmware leaves its serial number blank still has one, empty.
        if (const auto serial = SysfsTree::readText(folder / "serial_number")) {
            properties.set("Serial", PropertyValue(*serial));
        }
        setMilli(properties, "AppleRawCurrentCapacity", SysfsTree::readNumber(file("_now")));
        setMilli(properties, "AppleRawMaxCapacity", SysfsTree::readNumber(file("_full")));
        setMilli(properties, "DesignCapacity", SysfsTree::readNumber(file("_full_design")));
        setMilli(properties, "Voltage", SysfsTree::readNumber(folder / "voltage_now"));
        if (const auto percent = SysfsTree::readNumber(folder / "capacity")) {
            // This is the kernel's percentage, stored undivided; the charge itself is under
            // AppleRawCurrentCapacity.
            properties.set("CurrentCapacity", PropertyValue(PropertyNumber::fromUInt64(*percent)));
        }
        if (const auto cycles = SysfsTree::readNumber(folder / "cycle_count")) {
            properties.set("CycleCount", PropertyValue(PropertyNumber::fromUInt64(*cycles)));
        }
        if (const auto status = SysfsTree::readText(folder / "status")) {
            // Any other status, such as "Discharging", makes both flags false; with no status file
            // neither key is set, so a reader must allow for their absence.
            properties.set("IsCharging", PropertyValue(*status == "Charging"));
            properties.set("FullyCharged", PropertyValue(*status == "Full"));
        }
        if (const auto model = SysfsTree::readText(folder / "model_name")) {
            properties.set("DeviceName", PropertyValue(*model));
        }
        if (const auto maker = SysfsTree::readText(folder / "manufacturer")) {
            properties.set("Manufacturer", PropertyValue(*maker));
        }
        // The search for a parent begins above the battery's own folder, which is then registered
        // as the entry's path.
        tree.add(tree.nearest(folder.parent_path()), folder.string(), supply.name, "AppleSmartBattery",
                 std::move(properties), folder);
    }
}

}  // namespace platform::ioregistry
