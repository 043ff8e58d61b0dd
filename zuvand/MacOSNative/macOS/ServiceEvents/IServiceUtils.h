#pragma once
// What the service change source needs: the launchd jobs loaded now, each with its program and
// user, or absent when this enumeration is not to be trusted. ServiceUtils.h is the module's own.
//
//   if (auto services = utils->getServices()) compare(*services);
//
// getServices blocks its caller.
#include <optional>
#include <vector>

#include "MacOSNative/macOS/Common/NativeObject.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceInfo.h"

namespace macosnative {

class IServiceUtils : public NativeObject {
public:
    virtual std::optional<std::vector<ServiceInfo>> getServices() = 0;
};

}  // namespace macosnative
