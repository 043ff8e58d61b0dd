// The registrations of the device event classes a host creates by name.
#include "MacOSNative/macOS/Common/ClassRegistry.h"
#include "MacOSNative/macOS/DeviceEvents/DeviceEventUtils.h"

namespace macosnative {

void registerDeviceEventsClasses(ClassRegistry& registry) {
    registry.registerClass("DeviceEventUtils", [](const ClassArguments& arguments, std::string*) {
        const std::string* wtmp = arguments.text("wtmp");
        return std::make_shared<DeviceEventUtils>(wtmp ? std::filesystem::path(*wtmp)
                                                       : std::filesystem::path(DeviceEventUtils::kDefaultLog));
    });
}

}  // namespace macosnative
