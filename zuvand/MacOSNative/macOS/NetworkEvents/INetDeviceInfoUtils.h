#pragma once
// What the adapter information needs of the registry lookup: model and vendor of the hardware
// behind an interface (NetDeviceInfoUtils.h is the module's). Called on the tracker's queue only.
#include <optional>
#include <string>

namespace macosnative {

struct DeviceProp {
    std::string model;
    std::string manufacturer;
};

class INetDeviceInfoUtils {
public:
    virtual ~INetDeviceInfoUtils() = default;
    virtual void refreshIORegistryData() = 0;
    virtual std::optional<DeviceProp> getDevicePropByIORegistry(const std::string& bsdName) = 0;
};

}  // namespace macosnative
