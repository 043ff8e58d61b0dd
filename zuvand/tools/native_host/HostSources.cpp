// The table of startable sources. Each later part of the module adds its entries here.
#include "HostSources.h"

namespace nativehost {

const std::map<std::string, SourceStarter>& hostSources() {
    static const std::map<std::string, SourceStarter> sources = {};
    return sources;
}

}  // namespace nativehost
