// The table of startable sources. Each later part of the module adds its entries here.
#include "HostSources.h"

#include "ProcessUserSources.h"

namespace nativehost {

const std::map<std::string, SourceStarter>& hostSources() {
    static const std::map<std::string, SourceStarter> sources = {
        {"ProcessEvents", startProcessEvents},
        {"UserEvents", startUserEvents},
    };
    return sources;
}

}  // namespace nativehost
