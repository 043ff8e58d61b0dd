// The table of startable sources. Each later part of the module adds its entries here.
#include "HostSources.h"

#include "MacOSNative/macOS/Common/ClassRegistry.h"
#include "MacOSNative/macOS/DevicePerfEvents/DevicePerfEventLogForm.h"
#include "MacOSNative/macOS/DevicePerfEvents/DevicePerfEvents.h"
#include "MacOSNative/macOS/DevicePerfEvents/IBatteryPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/IDiskPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/IGPUPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/INetworkPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/IThermalPerfInfoProvider.h"
#include "RecordJson.h"
#include "DeviceFactsSources.h"

namespace nativehost {

namespace {

void PrintDevicePerfEvent(const device_perf_event_t* event) {
    JsonLine line("device_perf_event_t");
    const nlohmann::json form = macosnative::devicePerfEventDictionary(*event);
    for (const auto& [key, value] : form.items()) {
        line.field(key.c_str(), nlohmann::ordered_json(value));
    }
    line.print();
}

// Stops a source made with a start operation and a stop operation of its own.
template <typename Source>
class StoppableSource final : public RunningSource {
public:
    explicit StoppableSource(std::shared_ptr<Source> source) : m_source(std::move(source)) {}
    void stop() override { m_source->stopListening(); }

private:
    std::shared_ptr<Source> m_source;
};

template <typename Interface>
std::shared_ptr<Interface> Make(const std::string& className, const macosnative::ClassArguments& arguments) {
    return std::dynamic_pointer_cast<Interface>(macosnative::ClassRegistry::shared().create(className, arguments));
}

// The seven providers over the machine's facts ("root" moves the kernel files, "recording" the
// registry, "powermetrics" and "systemProfiler" the tools).
std::unique_ptr<RunningSource> StartDevicePerfEvents(const SourceDescription& description, std::string* error) {
    using namespace macosnative;
    auto& classes = ClassRegistry::shared();
    const double* interval = description.arguments.number("interval");
    if (interval != nullptr && *interval <= 0) {
        *error = "interval must be above 0";
        return nullptr;
    }
    ClassArguments arguments = description.arguments;
    arguments.objects["ioRegistry"] = classes.create("IORegistry", description.arguments, error);
    if (!arguments.objects["ioRegistry"]) {
        return nullptr;
    }
    arguments.objects["hostStatistics"] = classes.create("HostStatistics", arguments);
    arguments.objects["blockDeviceInfoProvider"] = classes.create("BlockDevicePerfInfoProvider", arguments);
    arguments.objects["mediaInfoProvider"] = classes.create("MediaDevicePerfInfoProvider", arguments);
    arguments.objects["fileSystemInfoProvider"] = classes.create("FileSystemPerfInfoProvider", arguments);
    // Each tool has a runner of its own: a runner serves one caller at a time.
    arguments.objects["commandRunner"] = classes.create("CommandRunner", ClassArguments());
    arguments.objects["sensor"] = classes.create("TemperatureSensor", arguments);
    arguments.objects["commandRunner"] = classes.create("CommandRunner", ClassArguments());
    arguments.objects["systemProfiler"] = classes.create("SystemProfiler", arguments);
    auto source = std::make_shared<DevicePerfEvents>(
        Make<ICPUPerfInfoProvider>("CPUPerfInfoProvider", arguments),
        Make<IGPUPerfInfoProvider>("GPUPerfInfoProvider", arguments),
        Make<INetworkPerfInfoProvider>("NetworkPerfInfoProvider", arguments),
        Make<IDiskPerfInfoProvider>("DiskPerfInfoProvider", arguments),
        Make<IMemoryPerfInfoProvider>("MemoryPerfInfoProvider", arguments),
        Make<IThermalPerfInfoProvider>("ThermalPerfInfoProvider", arguments),
        Make<IBatteryPerfInfoProvider>("BatteryPerfInfoProvider", arguments), &PrintDevicePerfEvent);
    source->startListeningAt(interval ? static_cast<std::int64_t>(*interval) : 5);
    return std::make_unique<StoppableSource<DevicePerfEvents>>(std::move(source));
}

}  // namespace

const std::map<std::string, SourceStarter>& hostSources() {
    static const std::map<std::string, SourceStarter> sources = {
        {"DevicePerfEvents", &StartDevicePerfEvents},
        {"ResourceConsumerEvents", &startResourceConsumerEvents},
        {"DeviceInfoGenerator", &startDeviceInfoGenerator},
        {"OSInfoGenerator", &startOSInfoGenerator},
        {"AssetEvents", &startAssetEvents},
    };
    return sources;
}

}  // namespace nativehost
