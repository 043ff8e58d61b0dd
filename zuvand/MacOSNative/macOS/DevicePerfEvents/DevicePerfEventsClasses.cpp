// Factories of the device sample's providers.
#include "MacOSNative/macOS/DevicePerfEvents/DevicePerfEventsClasses.h"

#include "MacOSNative/macOS/DevicePerfEvents/CPUPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/HostStatistics.h"
#include "MacOSNative/macOS/DevicePerfEvents/MemoryPerfInfoProvider.h"

namespace macosnative {
namespace {

std::string rootOf(const ClassArguments& arguments) {
    const std::string* root = arguments.text("root");
    return root ? *root : std::string("/");
}

}  // namespace

void registerDevicePerfEventsClasses(ClassRegistry& registry) {
    registry.registerClass("CPUPerfInfoProvider", [](const ClassArguments& arguments, std::string*) {
        return std::make_shared<CPUPerfInfoProvider>(platform::hoststats::ProcessorLoad(rootOf(arguments)));
    });
    registry.registerClass("HostStatistics", [](const ClassArguments& arguments, std::string*) {
        return std::make_shared<HostStatistics>(platform::hoststats::VirtualMemory(rootOf(arguments)));
    });
    registry.registerClass("MemoryPerfInfoProvider",
                           [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
                               auto statistics = arguments.object<IHostStatistics>("hostStatistics", error);
                               if (!statistics) {
                                   return nullptr;
                               }
                               return std::make_shared<MemoryPerfInfoProvider>(std::move(statistics));
                           });
}

}  // namespace macosnative
