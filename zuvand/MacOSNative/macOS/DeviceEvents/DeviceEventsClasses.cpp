// The registrations of the device event classes a host creates by name.
#include "MacOSNative/macOS/DeviceEvents/DeviceEventsClasses.h"

#include "MacOSNative/macOS/Common/ClassRegistry.h"
#include "MacOSNative/macOS/DeviceEvents/DeviceEventUtils.h"
#include "MacOSNative/macOS/DeviceEvents/PanicReportParser.h"
#include "MacOSNative/macOS/DeviceEvents/SystemCrashEvents.h"

namespace macosnative {

// Each registration stores a factory that builds the object from the host's arguments. A factory
// that cannot build one returns null and leaves the reason in the error text.
void registerDeviceEventsClasses(ClassRegistry& registry) {
    registry.registerClass("DeviceEventUtils", [](const ClassArguments& arguments, std::string*) {
        // A null pointer means the argument was not given, and the default log is used.
        const std::string* wtmp = arguments.text("wtmp");
        return std::make_shared<DeviceEventUtils>(wtmp ? std::filesystem::path(*wtmp)
                                                       : std::filesystem::path(DeviceEventUtils::kDefaultLog));
    });
    registry.registerClass("PanicReportParser",
                           [](const ClassArguments&, std::string*) { return std::make_shared<PanicReportParser>(); });
    // Settings: "cachePath", "interval" and the parser; "panicDirs" (list) replaces the
    // platform's folders.
    registry.registerClass(
        "SystemCrashEvents", [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
            // The error pointer goes along here, so a missing parser is reported by this lookup.
            // The message below is written only when the parser is present and cachePath is what
            // is missing, which keeps it from overwriting the first one.
            auto parser = arguments.object<PanicReportParser>("parser", error);
            const std::string* cachePath = arguments.text("cachePath");
            if (!parser || !cachePath) {
                if (error && parser) {
                    *error = "SystemCrashEvents needs \"cachePath\" and \"interval\"";
                }
                return nullptr;
            }
            const auto interval = arguments.intervalSeconds("interval", error);
            if (!interval) {
                return nullptr;
            }
            // A given list is used instead of the default folders and is not added to them.
            const auto* dirs = arguments.list("panicDirs");
            return std::make_shared<SystemCrashEvents>(*cachePath, std::move(parser), *interval,
                                                       dirs ? *dirs : SystemCrashEvents::defaultPanicDirs(),
                                                       arguments.clockOrSystem());
        });
}

}  // namespace macosnative
