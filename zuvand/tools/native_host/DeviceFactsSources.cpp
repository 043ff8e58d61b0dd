/*
 * Builds record sources out of classes created by name in the shared class registry and prints
 * what they report as JSON lines. Each starter turns the description's settings into
 * ClassArguments, creates any helper objects first, hands them on through the objects map and
 * creates the object it runs last. The two generator starters print one record before they return.
 * The two periodic starters register a print callback and return a handle that stops the source
 * and then drains its queue. A null result means that a required object could not be made.
 */
#include "DeviceFactsSources.h"

#include <mutex>
#include <utility>

#include "MacOSNative/macOS/AssetEvents/AssetEvents.h"
#include "MacOSNative/macOS/AssetEvents/AssetEventsClasses.h"
#include "MacOSNative/macOS/Common/ClassRegistry.h"
#include "MacOSNative/macOS/Common/DeviceInfoGenerator.h"
#include "MacOSNative/macOS/Common/OSInfoGenerator.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerEvents.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerEventsClasses.h"
#include "RecordJson.h"
#include "platform/dispatch/Sync.h"

namespace nativehost {
namespace {

using macosnative::ClassArguments;
using macosnative::ClassRegistry;

// The starters reach the registry through this function, not through ClassRegistry::shared(), so
// that both registrations have run before a name is looked up. call_once also makes concurrent
// first callers wait until the registration is finished.
ClassRegistry& classes() {
    static std::once_flag once;
    std::call_once(once, [] {
        macosnative::registerResourceConsumerEventsClasses(ClassRegistry::shared());
        macosnative::registerAssetEventsClasses(ClassRegistry::shared());
    });
    return ClassRegistry::shared();
}

// Falls back only when the setting is absent, that is when number() gives null. An explicit 0 is
// kept: topCount=0 yields 0, not 5.
double numberOr(const ClassArguments& arguments, const std::string& name, double fallback) {
    const double* value = arguments.number(name);
    return value ? *value : fallback;
}

// The cast gives null both when create() made nothing and when the object is not a Wanted, so
// callers need a single null check.
template <typename Wanted>
std::shared_ptr<Wanted> make(const std::string& className, const ClassArguments& arguments, std::string* error) {
    return std::dynamic_pointer_cast<Wanted>(classes().create(className, arguments, error));
}

void printConsumers(const resource_consumer_event_t* event) {
    nlohmann::ordered_json applications = nlohmann::ordered_json::array();
    // The record carries its own length; entries past app_resource_consumer_count are not read.
    for (std::uint32_t i = 0; i < event->app_resource_consumer_count; ++i) {
        const auto& app = event->app_resource_consumer[i];
        JsonLine entry("app_resource_consumer_t");
        entry.number("process_count", app.process_count)
            .number("cpu_usage_percent", app.cpu_usage_percent)
            .number("memory_usage_percent", app.memory_usage_percent)
            .number("disk_io_bytes_sec", app.disk_io_bytes_sec)
            .number("network_interface_bytes_sec", app.network_interface_bytes_sec)
            .text("user", app.user)
            .text("packageName", app.packageName)
            .text("processName", app.processName);
        // The array items go out without a "record" key, which leaves only their own fields in the
        // nested objects.
        entry.json().erase("record");
        applications.push_back(entry.json());
    }
    // The printed count equals the length of the array after it, because the loop added one item
    // per counted entry.
    JsonLine("resource_consumer_event_t")
        .number("timestamp", event->timestamp)
        .number("app_resource_consumer_count", event->app_resource_consumer_count)
        .field("app_resource_consumer", std::move(applications))
        .print();
}

// The line is built and printed before the callback returns, so the event pointer is not kept
// beyond the call.
void printAsset(const asset_event_t* event) {
    JsonLine("asset_event_t")
        .number("memoryBytes", event->memoryBytes)
        .text("processor", event->processor)
        .text("firmwareVersion", event->firmwareVersion)
        .text("systemType", event->systemType)
        .text("timeZone", event->timeZone)
        .number("diskFreeSpace", event->diskFreeSpace)
        .number("diskFreeSpacePercentage", event->diskFreeSpacePercentage)
        .print();
}

// A generator's work is done at its start; nothing is left to stop.
class Finished final : public RunningSource {
public:
    void stop() override {}
};

// Stops a periodic source and waits for its queue, so no record is printed after the stop.
template <typename Source, typename Stop>
class Periodic final : public RunningSource {
public:
    Periodic(std::shared_ptr<Source> source, Stop stopSource) : source_(std::move(source)), stop_(stopSource) {}
    // The stop has to precede the wait. With the order reversed, a record queued between the two
    // could still be printed after stop() returned.
    void stop() override {
        stop_(*source_);
        platform::dispatch::syncOn(*source_->execQueue(), [] {});
    }

private:
    // Shared ownership keeps the source alive until this handle is destroyed, also after the stop.
    std::shared_ptr<Source> source_;
    Stop stop_;
};

// Deduces both template arguments, which is needed because the type of a lambda passed as stop
// cannot be spelled out.
template <typename Source, typename Stop>
std::unique_ptr<RunningSource> periodic(std::shared_ptr<Source> source, Stop stop) {
    return std::make_unique<Periodic<Source, Stop>>(std::move(source), stop);
}

}  // namespace

// The objects are built from the inside out: consolidator and filter go into the provider, and the
// provider goes into the source.
std::unique_ptr<RunningSource> startResourceConsumerEvents(const SourceDescription& description, std::string* error) {
    const ClassArguments& settings = description.arguments;
    ClassArguments filterArguments;
    filterArguments.numbers["topCount"] = numberOr(settings, "topCount", 5);
    ClassArguments providerArguments;
    providerArguments.objects["consolidator"] = classes().create("AppConsumerConsolidator", {}, error);
    providerArguments.objects["filter"] = classes().create("TopAppConsumersFilter", filterArguments, error);
    // The entry is added only when the setting was given, so the provider can tell an unset
    // procRoot from a given one.
    if (const std::string* procRoot = settings.text("procRoot")) {
        providerArguments.texts["procRoot"] = *procRoot;
    }
    ClassArguments sourceArguments;
    sourceArguments.objects["infoProvider"] =
        classes().create("ResourceConsumerInfoProvider", providerArguments, error);
    if (!sourceArguments.objects["infoProvider"]) {
        return nullptr;
    }
    sourceArguments.numbers["snapshotInterval"] = numberOr(settings, "snapshotInterval", 5);
    // This source gets its callback with its arguments, before it is created; the asset source
    // gets it in startListening.
    sourceArguments.callbacks["eventCallback"] = &printConsumers;
    auto source = make<macosnative::ResourceConsumerEvents>("ResourceConsumerEvents", sourceArguments, error);
    if (!source) {
        return nullptr;
    }
    // The two periods are independent settings. With the defaults, 60 / 5 = 12 snapshot intervals
    // fit into one forwarding interval.
    source->startListeningAt(settings.wholeNumber("interval").value_or(60));
    return periodic(std::move(source), [](macosnative::ResourceConsumerEvents& s) { s.stopListening(); });
}

std::unique_ptr<RunningSource> startDeviceInfoGenerator(const SourceDescription& description, std::string* error) {
    auto generator = make<macosnative::DeviceInfoGenerator>("DeviceInfoGenerator", description.arguments, error);
    if (!generator) {
        return nullptr;
    }
    // Value-initialised because the record is printed even when getDeviceInfo reports failure;
    // fields it did not set then have defined values. "filled" tells the reader which case it was.
    device_info_t info{};
    const bool filled = generator->getDeviceInfo(&info);
    JsonLine("device_info_t")
        .field("filled", filled)
        .text("vendor", info.vendor)
        .text("model", info.model)
        .text("serial", info.serial)
        .text("computerName", info.computerName)
        .text("processor", info.processor)
        .text("systemType", info.systemType)
        .number("memoryBytes", info.memoryBytes)
        .print();
    // Not null even when "filled" is false, since null stands for a generator that could not be
    // created.
    return std::make_unique<Finished>();
}

std::unique_ptr<RunningSource> startOSInfoGenerator(const SourceDescription& description, std::string* error) {
    auto generator = make<macosnative::OSInfoGenerator>("OSInfoGenerator", description.arguments, error);
    if (!generator) {
        return nullptr;
    }
    // Zeroed for the same reason as in startDeviceInfoGenerator: the line is printed whatever
    // getOSInfo returns.
    os_info_t info{};
    const bool filled = generator->getOSInfo(&info);
    JsonLine("os_info_t")
        .field("filled", filled)
        .text("name", info.name)
        .text("version", info.version)
        .number("major", info.major)
        .number("minor", info.minor)
        .print();
    return std::make_unique<Finished>();
}

std::unique_ptr<RunningSource> startAssetEvents(const SourceDescription& description, std::string* error) {
    const ClassArguments& settings = description.arguments;
    // A copy of all settings, so the provider sees the path settings next to the three objects
    // added below.
    ClassArguments providerArguments = settings;
    providerArguments.objects["mediaInfoProvider"] = classes().create("MediaDevicePerfInfoProvider", settings, error);
    providerArguments.objects["fileSystemInfoProvider"] =
        classes().create("FileSystemPerfInfoProvider", settings, error);
    providerArguments.objects["commandRunner"] = classes().create("CommandRunner", {}, error);
    // Starts empty: the source itself receives just the provider and the interval, not the path
    // settings.
    ClassArguments sourceArguments;
    sourceArguments.objects["provider"] = classes().create("AssetInfoProvider", providerArguments, error);
    sourceArguments.numbers["interval"] = numberOr(settings, "interval", 60);
    auto source = make<macosnative::AssetEvents>("AssetEvents", sourceArguments, error);
    if (!source) {
        return nullptr;
    }
    source->startListening(&printAsset);
    return periodic(std::move(source), [](macosnative::AssetEvents& s) { s.stopListening(); });
}

}  // namespace nativehost
