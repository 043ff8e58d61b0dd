/*
 * Climbs the I/O registry from a network interface through its ancestors until one of them can
 * name the hardware. refreshIORegistryData takes a snapshot of the interface services;
 * getDevicePropByIORegistry finds the interface there by BSD name, then asks the registry for one
 * parent after another. The snapshot has to be taken first, since without it a lookup gives
 * nothing.
 */
#include "MacOSNative/macOS/NetworkEvents/NetDeviceInfoUtils.h"

#include <limits>

#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {
namespace {

// The registry handle of an entry, or none when the number is absent or does not fit 32 bits:
// 4294967296 is refused, as a plain cast would turn it into 0 and point at another entry.
std::optional<std::uint32_t> handleOf(const PropertyDictionary& properties) {
    const auto* number = properties.number("Entry Object");
    const auto value = number ? number->uint64() : std::nullopt;
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::string> textOf(const PropertyDictionary& properties, const char* key) {
    const std::string* text = properties.text(key);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

NetDeviceInfoUtils::NetDeviceInfoUtils(std::shared_ptr<IIORegistrySearching> ioRegistry,
                                       std::string ioEthernetInterfaceKey, std::string ioEthernetControllerKey,
                                       std::string ioUsbHostDeviceKey)
    : ioRegistry_(std::move(ioRegistry)),
      ioEthernetInterfaceKey_(std::move(ioEthernetInterfaceKey)),
      ioEthernetControllerKey_(std::move(ioEthernetControllerKey)),
      ioUsbHostDeviceKey_(std::move(ioUsbHostDeviceKey)) {}

// Replaces the whole snapshot. With a null registry it becomes empty, and lookups then return
// before they touch the registry pointer.
void NetDeviceInfoUtils::refreshIORegistryData() {
    ioInterfaces_ = ioRegistry_ ? ioRegistry_->searchFor(ioEthernetInterfaceKey_) : std::nullopt;
}

std::optional<std::string> NetDeviceInfoUtils::getUsbProduct(const PropertyDictionary& level) {
    if (auto product = textOf(level, "kUSBProductString")) {
        return product;
    }
    return textOf(level, "USB Product Name");
}

std::string NetDeviceInfoUtils::getUsbVendor(const PropertyDictionary& level) {
    if (auto vendor = textOf(level, "kUSBVendorString")) {
        return *vendor;
    }
    return textOf(level, "USB Vendor Name").value_or("");
}

// The model is required and the vendor is not: without IOModel there is no result, without
// IOVendor the vendor is empty text.
std::optional<DeviceProp> NetDeviceInfoUtils::retrieveDevicePropertyFromEthernetController(
    const PropertyDictionary& level) const {
    const auto model = textOf(level, "IOModel");
    if (!model) {
        return std::nullopt;
    }
    return DeviceProp{*model, textOf(level, "IOVendor").value_or("")};
}

std::optional<DeviceProp> NetDeviceInfoUtils::getDevicePropByIORegistry(const std::string& bsdName) {
    if (!ioInterfaces_) {
        Logger::shared().logWith(Logger::debug, "Did not to get IOEthernetInterfaces");
        return std::nullopt;
    }
    const PropertyDictionary* interface = nullptr;
    for (const auto& properties : *ioInterfaces_) {
        const std::string* name = properties.text("BSD Name");
        if (name != nullptr && *name == bsdName) {
            interface = &properties;
            break;
        }
    }
    const auto handle = interface ? handleOf(*interface) : std::nullopt;
    if (!handle) {
        return std::nullopt;
    }
    std::optional<PropertyDictionary> level = ioRegistry_->searchForParentOf(*handle);
    while (level) {
        const auto entry = handleOf(*level);
        // A controller without a model does not end the search: the climb goes on, and a USB
        // device further up can still supply the product name.
        if (entry && ioRegistry_->isObject(*entry, ioEthernetControllerKey_)) {
            if (auto prop = retrieveDevicePropertyFromEthernetController(*level)) {
                return prop;
            }
        } else if (entry && ioRegistry_->isObject(*entry, ioUsbHostDeviceKey_)) {
            if (auto product = getUsbProduct(*level)) {
                return DeviceProp{*product, getUsbVendor(*level)};
            }
        }
        // The parent can only be asked for by handle, so a level without one ends the climb.
        if (!entry) {
            return std::nullopt;
        }
        level = ioRegistry_->searchForParentOf(*entry);
    }
    return std::nullopt;
}

}  // namespace macosnative
