#include "MacOSNative/macOS/AppEvents/AppEventsClasses.h"

#include "MacOSNative/macOS/AppEvents/AppChangeEvents.h"
#include "MacOSNative/macOS/AppEvents/AppUnresponsiveEvents.h"

namespace macosnative {

void registerAppEventsClasses(ClassRegistry& registry) {
    registry.registerClass(
        "AppGenerator", [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
            const std::string* cacheDirectory = arguments.text("cacheDirectory");
            if (!cacheDirectory) {
                if (error) {
                    *error = "AppGenerator needs a text \"cacheDirectory\"";
                }
                return nullptr;
            }
            const auto* roots = arguments.list("roots");
            const std::string* passwordFile = arguments.text("passwordFile");
            return std::make_shared<AppGenerator>(*cacheDirectory,
                                                  roots ? *roots : AppGenerator::defaultSystemSearchPaths(),
                                                  passwordFile ? *passwordFile : "/etc/passwd");
        });
    registry.registerClass("AppChangeEventGenerator",
                           [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
                               auto apps = arguments.object<AppGenerator>("appGenerator", error);
                               return apps ? std::make_shared<AppChangeEventGenerator>(std::move(apps)) : nullptr;
                           });
    registry.registerClass(
        "AppChangeEvents", [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
            auto generator = arguments.object<AppChangeEventGenerator>("eventGenerator", error);
            const double* interval = arguments.number("interval");
            if (!generator || !interval) {
                if (error && generator) {
                    *error = "AppChangeEvents needs a number \"interval\"";
                }
                return nullptr;
            }
            return std::make_shared<AppChangeEvents>(std::move(generator), static_cast<std::int64_t>(*interval));
        });
    registry.registerClass("AppUnresponsiveEvents", [](const ClassArguments& arguments, std::string*) {
        AppUnresponsivePaths paths;
        const auto take = [&](const char* name, auto& field) {
            if (const std::string* text = arguments.text(name)) {
                field = *text;
            }
        };
        take("notificationSocket", paths.notificationSocket);
        take("launchctl", paths.launchctl);
        take("uiEventsService", paths.uiEventsService);
        take("loginLog", paths.loginLog);
        take("passwordFile", paths.passwordFile);
        return std::make_shared<AppUnresponsiveEvents>(paths);
    });
}

}  // namespace macosnative
