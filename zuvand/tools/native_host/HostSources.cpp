// The table of startable sources. Each later part of the module adds its entries here.
#include "HostSources.h"

#include "MacOSNative/macOS/Common/ClassRegistry.h"
#include "MacOSNative/macOS/DevicePerfEvents/DevicePerfEventLogForm.h"
#include "MacOSNative/macOS/DevicePerfEvents/DevicePerfEvents.h"
#include "RecordJson.h"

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

// Providers not built yet are left out: the source treats them as answering nothing.
std::unique_ptr<RunningSource> StartDevicePerfEvents(const SourceDescription& description, std::string* error) {
    using namespace macosnative;
    const double* interval = description.arguments.number("interval");
    ClassArguments statistics;
    statistics.objects["hostStatistics"] = ClassRegistry::shared().create("HostStatistics", description.arguments);
    auto source = std::make_shared<DevicePerfEvents>(
        Make<ICPUPerfInfoProvider>("CPUPerfInfoProvider", description.arguments), nullptr, nullptr, nullptr,
        Make<IMemoryPerfInfoProvider>("MemoryPerfInfoProvider", statistics), nullptr, nullptr, &PrintDevicePerfEvent);
    if (interval != nullptr && *interval <= 0) {
        *error = "interval must be above 0";
        return nullptr;
    }
    source->startListeningAt(interval ? static_cast<std::int64_t>(*interval) : 5);
    return std::make_unique<StoppableSource<DevicePerfEvents>>(std::move(source));
}

}  // namespace

const std::map<std::string, SourceStarter>& hostSources() {
    static const std::map<std::string, SourceStarter> sources = {
        {"DevicePerfEvents", &StartDevicePerfEvents},
    };
    return sources;
}

}  // namespace nativehost
