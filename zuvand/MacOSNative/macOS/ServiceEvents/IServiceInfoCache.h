#pragma once
// What the service enumeration needs of the launchd job-file index: the program a job label's
// file names, and a refresh before each enumeration. ServiceInfoCache.h is the module's own.
//
//   cache->updateServiceCache();
//   std::optional<std::string> program = cache->getServiceProgramWithService("com.example.agent");
//
// Used from one thread at a time.
#include <optional>
#include <string>

#include "MacOSNative/macOS/Common/NativeObject.h"

namespace macosnative {

class IServiceInfoCache : public NativeObject {
public:
    virtual std::optional<std::string> getServiceProgramWithService(const std::string& service) = 0;
    virtual void updateServiceCache() = 0;
};

}  // namespace macosnative
