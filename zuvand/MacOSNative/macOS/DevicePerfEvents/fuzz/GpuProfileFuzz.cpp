// The system profiler's display output and the registry's GPU data values from any bytes: the
// parse ends in a list or an error text, and the readers of identifier and model data never read
// past the data and always give valid UTF-8.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "MacOSNative/macOS/DevicePerfEvents/GPURegistryAttributes.h"
#include "MacOSNative/macOS/DevicePerfEvents/SystemProfiler.h"

namespace {

void Check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "gpu profile: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace macosnative;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto profiles = SystemProfiler::parse(bytes, &error);
    Check(profiles.has_value() || !error.empty(), "a refused output says why");

    PropertyDictionary entry;
    entry.set("model", platform::plist::PropertyValue(platform::plist::PropertyData(data, data + size)));
    entry.set("vendor-id", platform::plist::PropertyValue(platform::plist::PropertyData(data, data + size)));
    const auto model = GPURegistryReaders::model(entry);
    Check(model.has_value(), "data gives a model");
    Check(!nlohmann::json(*model).dump().empty(), "the model is valid UTF-8");
    Check(GPURegistryReaders::uint32Value(entry, "vendor-id").has_value() == (size >= 4), "four bytes or absent");
    return 0;
}
