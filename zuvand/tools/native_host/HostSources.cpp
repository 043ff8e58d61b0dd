// The table of startable sources. Each later part of the module adds its entries here.
#include "HostSources.h"

#include <sstream>
#include <utility>

#include "DeviceFactsSources.h"
#include "MacOSNative/macOS/AppEvents/AppChangeEvents.h"
#include "MacOSNative/macOS/AppEvents/AppCrashEvents.h"
#include "MacOSNative/macOS/AppEvents/AppEventsClasses.h"
#include "MacOSNative/macOS/AppEvents/AppHangEvents.h"
#include "MacOSNative/macOS/AppEvents/AppUnresponsiveEvents.h"
#include "MacOSNative/macOS/Common/ClassRegistry.h"
#include "MacOSNative/macOS/DeviceEvents/DeviceEventsClasses.h"
#include "MacOSNative/macOS/DeviceEvents/SystemCrashEvents.h"
#include "MacOSNative/macOS/DevicePerfEvents/DevicePerfEventLogForm.h"
#include "MacOSNative/macOS/DevicePerfEvents/DevicePerfEvents.h"
#include "MacOSNative/macOS/MacOSClasses.h"
#include "MacOSNative/macOS/NetworkEvents/NetAdapterEvents.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceChangeEvents.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceEventsClasses.h"
#include "MacOSNative/macOS/SystemUpdateEvents.h"
#include "NetworkEventsJson.h"
#include "ProcessUserSources.h"
#include "RecordJson.h"
#include "platform/dispatch/Sync.h"

namespace nativehost {
namespace {

using macosnative::ClassArguments;
using macosnative::ClassRegistry;

// A source that stops through its own stopListening.
template <typename Source>
class Listening final : public RunningSource {
public:
    // Expects a source that is already listening; the starters call startListening or
    // startListeningAt before they wrap it.
    explicit Listening(std::shared_ptr<Source> source) : m_source(std::move(source)) {}
    // Returns as soon as stopListening does and waits on no queue. A source whose stop must be
    // waited for needs a class of its own, such as RunningAppUnresponsiveEvents.
    void stop() override { m_source->stopListening(); }

private:
    // Keeps the source alive once the starter's own pointer is gone.
    std::shared_ptr<Source> m_source;
};

// A list setting given on the command line as one text, its items separated by ':'.
void SplitList(ClassArguments& arguments, const std::string& name) {
    const std::string* text = arguments.text(name);
    // An unset setting leaves no entry in lists, which keeps it distinct from a setting that was
    // given but holds no items.
    if (text == nullptr) {
        return;
    }
    std::vector<std::string> items;
    std::stringstream in(*text);
    // getline yields an empty item between two adjacent colons and none after a trailing one. For
    // "/a::/b:" it reads "/a", "" and "/b", and the check below leaves "/a" and "/b".
    for (std::string item; std::getline(in, item, ':');) {
        if (!item.empty()) {
            items.push_back(item);
        }
    }
    // Replaces a list already stored under this name. The text form stays in the arguments too,
    // since only lists is written. A text of nothing but colons stores an empty list.
    arguments.lists[name] = items;
}

// Gives null when the registry made nothing and also when the object is of another type. Callers
// that only pass the object on ask for NativeObject, the ones that start it ask for its concrete
// class.
template <typename Source>
std::shared_ptr<Source> Create(const std::string& className, const ClassArguments& arguments, std::string* error) {
    return std::dynamic_pointer_cast<Source>(ClassRegistry::shared().create(className, arguments, error));
}

// Listener for SystemCrashEvents. The signature has to match what startListening takes, as the
// function is passed by plain pointer and has no state of its own.
void PrintPanic(const system_crash_event_t* event) {
    JsonLine("system_crash_event_t")
        .text("crashPath", event->crashPath)
        .text("version", event->version)
        .text("process", event->process)
        .text("stackTrace", event->stackTrace)
        .number("timestamp", event->timestamp)
        .print();
}

// The update type is printed as its number, with no name attached, so a reader of the output has
// to know the values.
void PrintUpdate(const system_update_event_t* event) {
    JsonLine("system_update_event_t")
        .number("type", event->type)
        .text("title", event->title)
        .text("revisionNumber", event->revisionNumber)
        .number("timestamp", event->timestamp)
        .print();
}

// The parameter type also matters to StartReportSource, which deduces its Record argument from
// this function. The crash time and the two time stamps are printed as the numbers they arrive as.
void PrintAppCrash(const app_crash_event_t* event) {
    JsonLine("app_crash_event_t")
        .text("application", event->application)
        .text("appPath", event->appPath)
        .number("crashTime", event->crashTime)
        .text("version", event->version)
        .text("publisher", event->publisher)
        .text("user", event->user)
        .number("moduleTimeStamp", event->moduleTimeStamp)
        .text("module", event->module)
        .text("modulePath", event->modulePath)
        .text("moduleVersion", event->moduleVersion)
        .number("appTimeStamp", event->appTimeStamp)
        .print();
}

// Listener for AppHangEvents; like PrintAppCrash, it fixes the Record type of StartReportSource
// through its parameter.
void PrintAppHang(const app_hang_event_t* event) {
    JsonLine("app_hang_event_t")
        .text("application", event->application)
        .text("version", event->version)
        .text("appPath", event->appPath)
        .text("publisher", event->publisher)
        .number("duration", event->duration)
        .print();
}

// The event type goes out as a number, like the type in PrintUpdate.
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

// The keys follow the spelling of the record's members, including short_version and copy_right.
// They are part of the output format, so changing one changes what readers of the lines must look
// for.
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
    // The classes have to be registered before the first Create below, which looks them up by
    // name.
    macosnative::registerServiceEventsClasses(ClassRegistry::shared());
    // A copy, because the description is const and both the split list and the helper objects are
    // added to the arguments.
    ClassArguments arguments = description.arguments;
    SplitList(arguments, "directories");
    // The order counts, as the objects gather in one set of arguments: ServiceInfoCache is created
    // with commandUtils present, ServiceUtils with both of them, and the source with all three.
    arguments.objects["commandUtils"] = Create<macosnative::NativeObject>("ServiceCommandUtils", arguments, error);
    arguments.objects["serviceInfoCache"] = Create<macosnative::NativeObject>("ServiceInfoCache", arguments, error);
    arguments.objects["serviceUtils"] = Create<macosnative::NativeObject>("ServiceUtils", arguments, error);
    auto source = Create<macosnative::ServiceChangeEvents>("ServiceChangeEvents", arguments, error);
    if (!source) {
        return nullptr;
    }
    // Listening begins before the handle exists, so records may be printed before this starter
    // returns.
    source->startListening(&PrintServiceEvent);
    return std::make_unique<Listening<macosnative::ServiceChangeEvents>>(std::move(source));
}

// Settings: cacheDirectory, interval, and optionally roots (colon-separated) and passwordFile.
std::unique_ptr<RunningSource> StartAppChangeEvents(const SourceDescription& description, std::string* error) {
    macosnative::registerAppEventsClasses(ClassRegistry::shared());
    ClassArguments arguments = description.arguments;
    // Must come before the creations below, since they read the arguments as they stand at that
    // moment.
    SplitList(arguments, "roots");
    // Created ahead of the event generator, which is given the same arguments and so finds
    // appGenerator among its objects.
    arguments.objects["appGenerator"] = Create<macosnative::NativeObject>("AppGenerator", arguments, error);
    arguments.objects["eventGenerator"] =
        Create<macosnative::NativeObject>("AppChangeEventGenerator", arguments, error);
    auto source = Create<macosnative::AppChangeEvents>("AppChangeEvents", arguments, error);
    // The source is checked before it is used; on null the host gets no handle, and the helpers
    // are released along with the arguments.
    if (!source) {
        return nullptr;
    }
    source->startListening(&PrintAppChangeEvent);
    return std::make_unique<Listening<macosnative::AppChangeEvents>>(std::move(source));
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

// An application report source with its parser, started with the printer.
template <typename Source, typename Record>
std::unique_ptr<RunningSource> StartReportSource(const SourceDescription& description, const char* className,
                                                 const char* parserName, void (*print)(const Record*),
                                                 std::string* error) {
    // Source and className have to name the same class. If they differ, the cast in Create gives
    // null and the starter fails as if the class could not be created.
    macosnative::registerAppEventsClasses(ClassRegistry::shared());
    ClassArguments arguments = description.arguments;
    SplitList(arguments, "reportDirs");
    // The parser is created from empty arguments; the settings reach only the source, which gets
    // the parser as an object.
    arguments.objects["parser"] = ClassRegistry::shared().create(parserName, {}, error);
    auto source = Create<Source>(className, arguments, error);
    if (!source) {
        return nullptr;
    }
    // The printer is passed on as a typed function pointer, so a printer for the wrong record type
    // is rejected when the template is compiled.
    source->startListening(print);
    return std::make_unique<Listening<Source>>(std::move(source));
}

// The fields are not listed here as in the other printers but come from devicePerfEventDictionary,
// so a key added there shows up in the output without a change to this function.
void PrintDevicePerfEvent(const device_perf_event_t* event) {
    JsonLine line("device_perf_event_t");
    // Kept in a named variable because items() only refers to the object. Calling it on a
    // temporary inside the loop header would leave the loop with a dangling reference.
    const nlohmann::json form = macosnative::devicePerfEventDictionary(*event);
    // nlohmann::json stores object keys sorted, so the fields are added in alphabetical order, not
    // in the order of the record's members.
    for (const auto& [key, value] : form.items()) {
        // json and ordered_json are distinct types, hence the conversion. Nested objects are
        // converted too and keep the sorted order they already have.
        line.field(key.c_str(), nlohmann::ordered_json(value));
    }
    line.print();
}

// The seven providers over the machine's facts ("root" moves the kernel files, "recording" the
// registry, "powermetrics" and "systemProfiler" the tools).
std::unique_ptr<RunningSource> StartDevicePerfEvents(const SourceDescription& description, std::string* error) {
    using namespace macosnative;
    auto& classes = ClassRegistry::shared();
    ClassArguments arguments = description.arguments;
    // Comes first because the objects created further down are given arguments that hold it. It is
    // also the one helper whose absence ends the start at once.
    arguments.objects["ioRegistry"] = classes.create("IORegistry", description.arguments, error);
    if (!arguments.objects["ioRegistry"]) {
        return nullptr;
    }
    // From here to the provider loop, create is called without the error string, so the caller's
    // text can come only from the registry object above or from the source below.
    arguments.objects["hostStatistics"] = classes.create("HostStatistics", arguments);
    arguments.objects["blockDeviceInfoProvider"] = classes.create("BlockDevicePerfInfoProvider", arguments);
    arguments.objects["mediaInfoProvider"] = classes.create("MediaDevicePerfInfoProvider", arguments);
    arguments.objects["fileSystemInfoProvider"] = classes.create("FileSystemPerfInfoProvider", arguments);
    // Each tool has a runner of its own: a runner serves one caller at a time.
    arguments.objects["commandRunner"] = classes.create("CommandRunner", ClassArguments());
    // Created while the first runner is in place. The next line swaps the map entry, so
    // SystemProfiler is given a different runner; with the two lines exchanged, both tools would
    // be handed the second one.
    arguments.objects["sensor"] = classes.create("TemperatureSensor", arguments);
    arguments.objects["commandRunner"] = classes.create("CommandRunner", ClassArguments());
    arguments.objects["systemProfiler"] = classes.create("SystemProfiler", arguments);
    // Pairs the key under which DevicePerfEvents is given a provider with the class registered for
    // it. A new provider needs a row here, and its class has to be known to the registry.
    const std::pair<const char*, const char*> providers[] = {
        {"cpuPerfInfoProvider", "CPUPerfInfoProvider"},         {"gpuPerfInfoProvider", "GPUPerfInfoProvider"},
        {"networkPerfInfoProvider", "NetworkPerfInfoProvider"}, {"diskPerfInfoProvider", "DiskPerfInfoProvider"},
        {"memoryPerfInfoProvider", "MemoryPerfInfoProvider"},   {"thermalPerfInfoProvider", "ThermalPerfInfoProvider"},
        {"batteryPerfInfoProvider", "BatteryPerfInfoProvider"},
    };
    for (const auto& [role, className] : providers) {
        // The right side is evaluated first, so a provider is created before its own role is
        // entered but with the earlier ones present: GPUPerfInfoProvider is created with
        // cpuPerfInfoProvider already in the arguments.
        arguments.objects[role] = classes.create(className, arguments);
    }
    // Set before the source is created, because startListeningAt takes only the interval and no
    // listener.
    arguments.callbacks["devicePerfEventsCallback"] = &PrintDevicePerfEvent;
    auto source = Create<DevicePerfEvents>("DevicePerfEvents", arguments, error);
    if (!source) {
        return nullptr;
    }
    // The interval must be a setting that wholeNumber can deliver; when it gives no value, 5 is
    // used.
    source->startListeningAt(arguments.wholeNumber("interval").value_or(5));
    return std::make_unique<Listening<DevicePerfEvents>>(std::move(source));
}

// Stops a source that offers stop() in place of stopListening(), which is why the Listening
// template does not fit it. Like Listening, it does not wait for queued work.
class RunningNetAdapterEvents final : public RunningSource {
public:
    explicit RunningNetAdapterEvents(std::shared_ptr<macosnative::NetAdapterEvents> source)
        : source_(std::move(source)) {}
    void stop() override { source_->stop(); }

private:
    std::shared_ptr<macosnative::NetAdapterEvents> source_;
};

// Durations default to an hour's refresh, a minute's statistics, 30 s and 5 s of delay.
std::unique_ptr<RunningSource> startNetAdapterEvents(const SourceDescription& description, std::string* error) {
    // The initialiser of a function-local static runs once, even with concurrent callers, so a
    // second start does not register the classes again. The value itself is not needed, hence the
    // cast to void.
    static const bool registered = [] {
        macosnative::registerNetworkEventsClasses(macosnative::ClassRegistry::shared());
        return true;
    }();
    (void)registered;
    macosnative::ClassArguments arguments = description.arguments;
    // Made directly and not through the registry. It joins the two printers, one for adapter
    // records and one for network events, into the single object the source is given.
    arguments.objects["forwarder"] =
        std::make_shared<macosnative::EventForwarder>(&printNetworkAdapter, &printNetworkEvent);
    for (const auto& [name, value] : {std::pair<const char*, double>{"refreshPeriod", 3600},
                                      {"statsPeriod", 60},
                                      {"connectDelay", 30},
                                      {"statsDelay", 5}}) {
        // emplace leaves an existing key alone, so a setting from the description wins over the
        // default. With statsPeriod=10 given, 10 stays and the other three become 3600, 30 and 5.
        arguments.numbers.emplace(name, value);
    }
    auto source = std::dynamic_pointer_cast<macosnative::NetAdapterEvents>(
        macosnative::ClassRegistry::shared().create("NetAdapterEvents", arguments, error));
    if (!source) {
        return nullptr;
    }
    // Started only after the null check and before the handle is made, so the handle wraps a
    // source that is already running.
    source->start();
    return std::make_unique<RunningNetAdapterEvents>(std::move(source));
}

// Stops the unresponsive-application source and waits until its agents are unloaded, which
// happens on its own queues: the host exits right after the stop.
class RunningAppUnresponsiveEvents final : public RunningSource {
public:
    explicit RunningAppUnresponsiveEvents(std::shared_ptr<macosnative::AppUnresponsiveEvents> source)
        : source_(std::move(source)) {}
    // The first wait lets the stop queue its unload-all step, the second lets that step run and
    // queue the unloads per user, and the third lets those finish. With two users, a single wait
    // on the launch queue would return with both unloads still pending behind it.
    void stop() override {
        // Has to come before the waits, since they cover only work that was queued ahead of them.
        source_->stopListening();
        // The stop queues the unloading of all, which queues one unload per user.
        (void)platform::dispatch::syncOn(*source_->execQueue(), [] {});
        (void)platform::dispatch::syncOn(*source_->launchQueue(), [] {});
        (void)platform::dispatch::syncOn(*source_->launchQueue(), [] {});
    }

private:
    // The stop reads both queues through this pointer after stopListening, so the source has to
    // live at least until the last wait is over.
    std::shared_ptr<macosnative::AppUnresponsiveEvents> source_;
};

// Settings: optionally notificationSocket, launchctl, uiEventsService, loginLog, passwordFile,
// and switchUser (a console user name reported once the source listens). Its records come on
// the main queue, which the host's run loop serves.
std::unique_ptr<RunningSource> StartAppUnresponsiveEvents(const SourceDescription& description, std::string* error) {
    macosnative::registerAppEventsClasses(ClassRegistry::shared());
    // Takes the description's arguments unchanged: this source is given no helper objects and no
    // list settings, so no copy is needed.
    auto source = Create<macosnative::AppUnresponsiveEvents>("AppUnresponsiveEvents", description.arguments, error);
    if (!source) {
        return nullptr;
    }
    source->startListening(&PrintAppUnresponsiveEvent);
    // Without the setting no switch is reported, and the source just listens.
    if (const std::string* user = description.arguments.text("switchUser")) {
        // A switch reported before the start has run would unload instead of load.
        (void)platform::dispatch::syncOn(*source->execQueue(), [] {});
        // Reported through the same object that was just started, and before the handle is
        // returned, so a stop cannot come in ahead of it.
        source->onUserSwitched(*user);
    }
    // Uses the handle that waits for the unloading; with Listening, the host could exit before the
    // agents are unloaded.
    return std::make_unique<RunningAppUnresponsiveEvents>(std::move(source));
}

}  // namespace

// The map is built on the first call and lives until the program ends, so callers may keep the
// reference. It is const, which rules out operator[]: an unknown name has to be handled through
// find or at.
const std::map<std::string, SourceStarter>& hostSources() {
    static const std::map<std::string, SourceStarter> sources = {
        {"DevicePerfEvents", &StartDevicePerfEvents},
        {"ResourceConsumerEvents", &startResourceConsumerEvents},
        {"DeviceInfoGenerator", &startDeviceInfoGenerator},
        {"OSInfoGenerator", &startOSInfoGenerator},
        {"AssetEvents", &startAssetEvents},
        // cachePath=DIR interval=SECONDS [panicDirs=DIR:DIR...]
        {"SystemCrashEvents",
         [](const SourceDescription& description, std::string* error) -> std::unique_ptr<RunningSource> {
             // Registration happens when the source is started, not when the table is built, so
             // listing the sources does not register these classes.
             macosnative::registerDeviceEventsClasses(ClassRegistry::shared());
             ClassArguments arguments = description.arguments;
             // Turns panicDirs=/a:/b into the list "/a", "/b" before the source is created from
             // these arguments.
             SplitList(arguments, "panicDirs");
             // The parser gets no settings; it reaches the source through the objects map, as in
             // StartReportSource.
             arguments.objects["parser"] = ClassRegistry::shared().create("PanicReportParser", {}, error);
             auto source = Create<macosnative::SystemCrashEvents>("SystemCrashEvents", arguments, error);
             if (!source) {
                 return nullptr;
             }
             source->startListening(&PrintPanic);
             return std::make_unique<Listening<macosnative::SystemCrashEvents>>(std::move(source));
         }},
        // cachePath=DIR interval=SECONDS [installHistoryDir=DIR]
        {"SystemUpdateEvents",
         [](const SourceDescription& description, std::string* error) -> std::unique_ptr<RunningSource> {
             // The only preparation this source needs: it has no helper objects, so the settings
             // go to Create as they are.
             macosnative::registerMacOSClasses(ClassRegistry::shared());
             auto source = Create<macosnative::SystemUpdateEvents>("SystemUpdateEvents", description.arguments, error);
             if (!source) {
                 return nullptr;
             }
             source->startListening(&PrintUpdate);
             return std::make_unique<Listening<macosnative::SystemUpdateEvents>>(std::move(source));
         }},
        // cachePath=DIR interval=SECONDS [reportDirs=DIR:DIR...] [passwordFile=FILE]
        {"AppCrashEvents",
         [](const SourceDescription& description, std::string* error) {
             // Only Source is spelled out; Record is deduced as app_crash_event_t from the
             // printer. The lambda is needed to fit the five-parameter template to the two
             // parameters of a starter.
             return StartReportSource<macosnative::AppCrashEvents>(description, "AppCrashEvents", "CrashReportParser",
                                                                   &PrintAppCrash, error);
         }},
        // cachePath=DIR interval=SECONDS [reportDirs=DIR:DIR...] [passwordFile=FILE]
        {"AppHangEvents",
         [](const SourceDescription& description, std::string* error) {
             // The class name, the parser name and the printer have to be changed together, since
             // the parser is chosen by name and the compiler cannot check that it suits the
             // source.
             return StartReportSource<macosnative::AppHangEvents>(description, "AppHangEvents", "AppHangReportParser",
                                                                  &PrintAppHang, error);
         }},
        {"ProcessEvents", startProcessEvents},
        {"UserEvents", startUserEvents},
        {"NetAdapterEvents", startNetAdapterEvents},
        {"ServiceChangeEvents", &StartServiceChangeEvents},
        {"AppChangeEvents", &StartAppChangeEvents},
        {"AppUnresponsiveEvents", &StartAppUnresponsiveEvents},
    };
    return sources;
}

}  // namespace nativehost
