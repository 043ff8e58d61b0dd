// Factories of the device sample's providers.
#include "MacOSNative/macOS/DevicePerfEvents/DevicePerfEventsClasses.h"

#include "MacOSNative/macOS/Common/IORegistry.h"
#include "MacOSNative/macOS/DevicePerfEvents/BatteryPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/BlockDevicePerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/CPUPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/DevicePerfEvents.h"
#include "MacOSNative/macOS/DevicePerfEvents/DiskPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/FileSystemPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/GPUPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/HostStatistics.h"
#include "MacOSNative/macOS/DevicePerfEvents/MediaDevicePerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/MemoryPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/NetworkPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/SystemProfiler.h"
#include "MacOSNative/macOS/DevicePerfEvents/TemperatureSensor.h"
#include "MacOSNative/macOS/DevicePerfEvents/ThermalPerfInfoProvider.h"

namespace macosnative {
namespace {

// Connects class names to factories, so that a host can build the device sample piece by piece
// from named arguments. Each factory draws its inputs from the arguments it is given: optional
// ones fall back to the machine's root, registry, tools or clock, while a required object that is
// absent makes the factory return null. Objects depend on one another, so they are created from
// the bottom up: command runner and statistics objects first, then the providers that take them,
// and the DevicePerfEvents source last.
std::string rootOf(const ClassArguments& arguments) {
    const std::string* root = arguments.text("root");
    return root ? *root : std::string("/");
}

// The registry given as "ioRegistry", or the machine's.
std::shared_ptr<IIORegistrySearching> registryOf(const ClassArguments& arguments) {
    // Without a given registry each call makes a new IORegistry, so providers share an instance
    // only when the host passes the same one to them.
    auto given = arguments.object<IIORegistrySearching>("ioRegistry");
    return given ? given : std::make_shared<IORegistry>();
}

std::shared_ptr<NativeObject> makeDevicePerfEvents(const ClassArguments& arguments, std::string* error) {
    // The lookups report into this local because the caller's error pointer may be null, while the
    // decision below needs the text either way.
    std::string missing;
    auto cpu = arguments.object<ICPUPerfInfoProvider>("cpuPerfInfoProvider", &missing);
    auto gpu = arguments.object<IGPUPerfInfoProvider>("gpuPerfInfoProvider", &missing);
    auto network = arguments.object<INetworkPerfInfoProvider>("networkPerfInfoProvider", &missing);
    auto disk = arguments.object<IDiskPerfInfoProvider>("diskPerfInfoProvider", &missing);
    auto memory = arguments.object<IMemoryPerfInfoProvider>("memoryPerfInfoProvider", &missing);
    auto thermal = arguments.object<IThermalPerfInfoProvider>("thermalPerfInfoProvider", &missing);
    auto battery = arguments.object<IBatteryPerfInfoProvider>("batteryPerfInfoProvider", &missing);
    const auto callback = arguments.callback<devicePerfEventsCallback>("devicePerfEventsCallback", &missing);
    // Tested once after all the lookups. The report decides, not the pointers, and a refused
    // request builds no source, so no queue is made for it.
    if (!missing.empty()) {
        if (error) {
            *error = missing;
        }
        return nullptr;
    }
    // The callback is fixed here for the life of the source; startListeningAt takes only the
    // interval.
    return std::make_shared<DevicePerfEvents>(std::move(cpu), std::move(gpu), std::move(network), std::move(disk),
                                              std::move(memory), std::move(thermal), std::move(battery), callback,
                                              arguments.clockOrSystem());
}

}  // namespace

// The names are the keys a host asks for, so renaming one breaks its callers. The lambdas capture
// nothing and depend only on their arguments, which is why the order of the registrations does not
// matter here.
void registerDevicePerfEventsClasses(ClassRegistry& registry) {
    // The error parameter is left unnamed in factories like this one, which have no required
    // argument and so nothing to report.
    registry.registerClass("CPUPerfInfoProvider", [](const ClassArguments& arguments, std::string*) {
        return std::make_shared<CPUPerfInfoProvider>(platform::hoststats::ProcessorLoad(rootOf(arguments)));
    });
    // The object made here is what MemoryPerfInfoProvider expects under "hostStatistics", so it
    // has to be created first.
    registry.registerClass("HostStatistics", [](const ClassArguments& arguments, std::string*) {
        return std::make_shared<HostStatistics>(platform::hoststats::VirtualMemory(rootOf(arguments)));
    });
    // The return type is spelled out because the body returns both nullptr and a typed pointer,
    // from which a lambda cannot deduce one common type. The other factories that can refuse do
    // the same.
    registry.registerClass("MemoryPerfInfoProvider",
                           [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
                               auto statistics = arguments.object<IHostStatistics>("hostStatistics", error);
                               if (!statistics) {
                                   return nullptr;
                               }
                               return std::make_shared<MemoryPerfInfoProvider>(std::move(statistics));
                           });
    // Takes the optional "ioRegistry", as do the media, battery and GPU factories; a substitute
    // registry there replaces the machine's for that provider alone.
    registry.registerClass("BlockDevicePerfInfoProvider", [](const ClassArguments& arguments, std::string*) {
        return std::make_shared<BlockDevicePerfInfoProvider>(registryOf(arguments));
    });
    registry.registerClass("MediaDevicePerfInfoProvider", [](const ClassArguments& arguments, std::string*) {
        return std::make_shared<MediaDevicePerfInfoProvider>(registryOf(arguments));
    });
    // Reads the mount list under "root", so a fixture folder can stand in for the machine's file
    // systems.
    registry.registerClass("FileSystemPerfInfoProvider", [](const ClassArguments& arguments, std::string*) {
        return std::make_shared<FileSystemPerfInfoProvider>(platform::hoststats::MountedFileSystems(rootOf(arguments)));
    });
    registry.registerClass(
        "DiskPerfInfoProvider",
        [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
            auto blocks = arguments.object<IBlockDevicePerfInfoProvider>("blockDeviceInfoProvider", error);
            auto media = arguments.object<IMediaDevicePerfInfoProvider>("mediaInfoProvider", error);
            auto fileSystems = arguments.object<IFileSystemPerfInfoProvider>("fileSystemInfoProvider", error);
            // All three lookups have run by now, so each had its chance to report before the
            // refusal. DiskPerfInfoProvider itself copes with null providers, but one built by
            // name always has all three.
            if (!blocks || !media || !fileSystems) {
                return nullptr;
            }
            return std::make_shared<DiskPerfInfoProvider>(std::move(blocks), std::move(media), std::move(fileSystems));
        });
    registry.registerClass("BatteryPerfInfoProvider", [](const ClassArguments& arguments, std::string*) {
        return std::make_shared<BatteryPerfInfoProvider>(registryOf(arguments));
    });
    // "root" is optional here too, and the interface list falls back to "/".
    registry.registerClass("NetworkPerfInfoProvider", [](const ClassArguments& arguments, std::string*) {
        return std::make_shared<NetworkPerfInfoProvider>(platform::hoststats::InterfaceList(rootOf(arguments)));
    });
    // Needs a command runner, since the temperature comes from running a tool. The optional text
    // "powermetrics" replaces the tool's path.
    registry.registerClass(
        "TemperatureSensor", [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
            auto runner = arguments.object<ICommandRunner>("commandRunner", error);
            if (!runner) {
                return nullptr;
            }
            const std::string* tool = arguments.text("powermetrics");
            // The processor type is detected now, when the sensor is created, and handed over as a
            // fixed value.
            return std::make_shared<TemperatureSensor>(std::move(runner), CommonUtils::detectProcessorType(),
                                                       tool ? *tool : std::string("/usr/bin/powermetrics"),
                                                       rootOf(arguments));
        });
    // Wraps a sensor made beforehand, normally by the "TemperatureSensor" factory, and refuses
    // without one.
    registry.registerClass("ThermalPerfInfoProvider",
                           [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
                               auto sensor = arguments.object<ITemperatureSensor>("sensor", error);
                               if (!sensor) {
                                   return nullptr;
                               }
                               return std::make_shared<ThermalPerfInfoProvider>(std::move(sensor));
                           });
    // Follows the pattern of the temperature sensor: a required runner and an optional path, here
    // under "systemProfiler".
    registry.registerClass("SystemProfiler",
                           [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
                               auto runner = arguments.object<ICommandRunner>("commandRunner", error);
                               if (!runner) {
                                   return nullptr;
                               }
                               const std::string* tool = arguments.text("systemProfiler");
                               return std::make_shared<SystemProfiler>(
                                   std::move(runner), tool ? *tool : std::string("/usr/sbin/system_profiler"));
                           });
    // The two sources are treated differently: the profiler is required, while the registry falls
    // back to the machine's through registryOf.
    registry.registerClass("GPUPerfInfoProvider",
                           [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
                               auto profiler = arguments.object<ISystemProfilerSearching>("systemProfiler", error);
                               if (!profiler) {
                                   return nullptr;
                               }
                               return std::make_shared<GPUPerfInfoProvider>(registryOf(arguments), std::move(profiler));
                           });
    // Registered as a plain function because its argument checks are longer than those of the
    // lambdas above.
    registry.registerClass("DevicePerfEvents", &makeDevicePerfEvents);
}

}  // namespace macosnative
