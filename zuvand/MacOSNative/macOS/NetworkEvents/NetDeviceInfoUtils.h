#pragma once
// Model and vendor of the hardware behind a network interface, from the I/O registry: the
// interface's Ethernet controller when it names a model, else the USB device it hangs on.
//
//   NetDeviceInfoUtils devices(registry, "IOEthernetInterface", "IOEthernetController", "IOUSBHostDevice");
//   devices.refreshIORegistryData();                  // at every adapter enumeration
//   if (auto prop = devices.getDevicePropByIORegistry("en0")) use(prop->model);
//
// Keeps the interface services of the last refresh. Called on the tracker's queue.
#include <memory>
#include <optional>
#include <vector>

#include "MacOSNative/macOS/Common/IIORegistrySearching.h"
#include "MacOSNative/macOS/NetworkEvents/INetDeviceInfoUtils.h"

namespace macosnative {

class NetDeviceInfoUtils final : public INetDeviceInfoUtils {
public:
    NetDeviceInfoUtils(std::shared_ptr<IIORegistrySearching> ioRegistry, std::string ioEthernetInterfaceKey,
                       std::string ioEthernetControllerKey, std::string ioUsbHostDeviceKey);

    void refreshIORegistryData() override;
    std::optional<DeviceProp> getDevicePropByIORegistry(const std::string& bsdName) override;

private:
    std::optional<DeviceProp> retrieveDevicePropertyFromEthernetController(const PropertyDictionary& level) const;
    static std::optional<std::string> getUsbProduct(const PropertyDictionary& level);
    static std::string getUsbVendor(const PropertyDictionary& level);

    const std::shared_ptr<IIORegistrySearching> ioRegistry_;
    const std::string ioEthernetInterfaceKey_;
    const std::string ioEthernetControllerKey_;
    const std::string ioUsbHostDeviceKey_;
    std::optional<std::vector<PropertyDictionary>> ioInterfaces_;
};

}  // namespace macosnative
