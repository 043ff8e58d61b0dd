// The table of startable sources. Each later part of the module adds its entries here.
#include "HostSources.h"

#include "DeviceFactsSources.h"

namespace nativehost {

const std::map<std::string, SourceStarter>& hostSources() {
    static const std::map<std::string, SourceStarter> sources = {
        {"ResourceConsumerEvents", &startResourceConsumerEvents},
        {"DeviceInfoGenerator", &startDeviceInfoGenerator},
        {"OSInfoGenerator", &startOSInfoGenerator},
        {"AssetEvents", &startAssetEvents},
    };
    return sources;
}

}  // namespace nativehost
