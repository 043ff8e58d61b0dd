// The table of startable sources. Each later part of the module adds its entries here.
#include "HostSources.h"

#include "MacOSNative/macOS/AppEvents/AppChangeEvents.h"
#include "MacOSNative/macOS/AppEvents/AppEventsClasses.h"
#include "MacOSNative/macOS/AppEvents/AppUnresponsiveEvents.h"
#include "MacOSNative/macOS/Common/ClassRegistry.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceChangeEvents.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceEventsClasses.h"
#include "RecordJson.h"

namespace nativehost {
namespace {

using macosnative::ClassArguments;
using macosnative::ClassRegistry;

// Stops a source of the module by its stopListening.
template <typename Source>
class ListeningSource final : public RunningSource {
public:
    explicit ListeningSource(std::shared_ptr<Source> source) : source_(std::move(source)) {}
    void stop() override { source_->stopListening(); }

private:
    std::shared_ptr<Source> source_;
};

// A colon-separated text setting as a list (the command line has no lists).
void SplitList(ClassArguments& arguments, const std::string& name) {
    const std::string* text = arguments.text(name);
    if (!text || arguments.list(name)) {
        return;
    }
    std::vector<std::string> items;
    for (std::size_t start = 0; start <= text->size();) {
        const std::size_t colon = std::min(text->find(':', start), text->size());
        if (colon > start) {
            items.push_back(text->substr(start, colon - start));
        }
        start = colon + 1;
    }
    arguments.lists[name] = items;
    arguments.texts.erase(name);
}

template <typename Wanted>
std::shared_ptr<Wanted> Create(const std::string& className, const ClassArguments& arguments, std::string* error) {
    auto made = std::dynamic_pointer_cast<Wanted>(ClassRegistry::shared().create(className, arguments, error));
    if (!made && error && error->empty()) {
        *error = "cannot make " + className;
    }
    return made;
}

void PrintServiceEvent(const service_event_t* event) {
    JsonLine("service_event_t")
        .number("eventType", event->eventType)
        .number("timestamp", event->timestamp)
        .number("pid", event->pid)
        .text("service", event->service)
        .text("program", event->program)
        .text("user", event->user)
        .print();
}

void PrintAppChangeEvent(const app_change_event_t* event) {
    JsonLine("app_change_event_t")
        .number("method", event->method)
        .text("path", event->path)
        .text("name", event->name)
        .text("version", event->version)
        .text("short_version", event->short_version)
        .text("copy_right", event->copy_right)
        .print();
}

// Settings: cacheDirectory, interval, and optionally dscl, launchctl, directories (job folders,
// colon-separated) and passwordFile.
std::unique_ptr<RunningSource> StartServiceChangeEvents(const SourceDescription& description, std::string* error) {
    macosnative::registerServiceEventsClasses(ClassRegistry::shared());
    ClassArguments arguments = description.arguments;
    SplitList(arguments, "directories");
    arguments.objects["commandUtils"] = Create<macosnative::NativeObject>("ServiceCommandUtils", arguments, error);
    arguments.objects["serviceInfoCache"] = Create<macosnative::NativeObject>("ServiceInfoCache", arguments, error);
    arguments.objects["serviceUtils"] = Create<macosnative::NativeObject>("ServiceUtils", arguments, error);
    auto source = Create<macosnative::ServiceChangeEvents>("ServiceChangeEvents", arguments, error);
    if (!source) {
        return nullptr;
    }
    source->startListening(&PrintServiceEvent);
    return std::make_unique<ListeningSource<macosnative::ServiceChangeEvents>>(source);
}

// Settings: cacheDirectory, interval, and optionally roots (colon-separated) and passwordFile.
std::unique_ptr<RunningSource> StartAppChangeEvents(const SourceDescription& description, std::string* error) {
    macosnative::registerAppEventsClasses(ClassRegistry::shared());
    ClassArguments arguments = description.arguments;
    SplitList(arguments, "roots");
    arguments.objects["appGenerator"] = Create<macosnative::NativeObject>("AppGenerator", arguments, error);
    arguments.objects["eventGenerator"] =
        Create<macosnative::NativeObject>("AppChangeEventGenerator", arguments, error);
    auto source = Create<macosnative::AppChangeEvents>("AppChangeEvents", arguments, error);
    if (!source) {
        return nullptr;
    }
    source->startListening(&PrintAppChangeEvent);
    return std::make_unique<ListeningSource<macosnative::AppChangeEvents>>(source);
}

void PrintAppUnresponsiveEvent(const app_unresponsive_event_t* event) {
    JsonLine("app_unresponsive_event_t")
        .number("pid", event->pid)
        .text("application", event->application)
        .text("appPath", event->appPath)
        .text("user", event->user)
        .text("version", event->version)
        .text("publisher", event->publisher)
        .number("duration", event->duration)
        .print();
}

// Settings: optionally notificationSocket, launchctl, uiEventsService, loginLog, passwordFile.
// Its records come on the main queue, which the host's run loop serves.
std::unique_ptr<RunningSource> StartAppUnresponsiveEvents(const SourceDescription& description, std::string* error) {
    macosnative::registerAppEventsClasses(ClassRegistry::shared());
    auto source = Create<macosnative::AppUnresponsiveEvents>("AppUnresponsiveEvents", description.arguments, error);
    if (!source) {
        return nullptr;
    }
    source->startListening(&PrintAppUnresponsiveEvent);
    return std::make_unique<ListeningSource<macosnative::AppUnresponsiveEvents>>(source);
}

}  // namespace

const std::map<std::string, SourceStarter>& hostSources() {
    static const std::map<std::string, SourceStarter> sources = {
        {"ServiceChangeEvents", &StartServiceChangeEvents},
        {"AppChangeEvents", &StartAppChangeEvents},
        {"AppUnresponsiveEvents", &StartAppUnresponsiveEvents},
    };
    return sources;
}

}  // namespace nativehost
