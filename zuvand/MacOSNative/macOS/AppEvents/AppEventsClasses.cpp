// The registrations of the application event classes.
#include "MacOSNative/macOS/AppEvents/AppEventsClasses.h"

#include "MacOSNative/macOS/AppEvents/AppChangeEvents.h"
#include "MacOSNative/macOS/AppEvents/AppCrashEvents.h"
#include "MacOSNative/macOS/AppEvents/AppHangEvents.h"
#include "MacOSNative/macOS/AppEvents/AppUnresponsiveEvents.h"
#include "MacOSNative/macOS/Common/ClassRegistry.h"

namespace macosnative {
namespace {

// Gives a ClassRegistry the factories that build the application event objects from named
// arguments. A factory that lacks a needed argument returns null, and the reason goes to the
// caller's error text. The crash and hang sources share ReadSettings, which gathers their common
// arguments in this struct before the constructor is called. Some objects take others as
// arguments: the hang source needs its parser, the change event generator an AppGenerator, and the
// change source that generator, so a host has to create them in that order.
struct ReportSourceSettings {
    std::string cachePath;
    std::int64_t interval = 0;
    std::vector<std::string> reportDirs;
    std::filesystem::path passwordFile;
};

// "cachePath" and "interval" are needed; "reportDirs" (list) replaces the platform's folders and
// "passwordFile" the password database the users and their homes come from.
std::optional<ReportSourceSettings> ReadSettings(const ClassArguments& arguments, const char* className,
                                                 std::vector<std::string> defaultDirs, std::string* error) {
    // Only a null pointer counts as absent here; an empty text passes this test.
    const std::string* cachePath = arguments.text("cachePath");
    if (!cachePath) {
        if (error) {
            *error = std::string(className) + " needs \"cachePath\" and \"interval\"";
        }
        return std::nullopt;
    }
    // The error pointer is handed on, so the message for a refused interval is left to
    // intervalSeconds and this function adds none.
    const auto interval = arguments.intervalSeconds("interval", error);
    if (!interval) {
        return std::nullopt;
    }
    // A non-null list is taken as it stands, even when it is empty; the defaults step in only for
    // a null pointer.
    const auto* dirs = arguments.list("reportDirs");
    const std::string* passwordFile = arguments.text("passwordFile");
    // The texts are copied out of the arguments, so the settings do not depend on how long the
    // arguments live.
    return ReportSourceSettings{*cachePath, *interval, dirs ? *dirs : std::move(defaultDirs),
                                passwordFile ? *passwordFile : "/etc/passwd"};
}

}  // namespace

// The factories capture nothing, so the registry can keep and call them long after this function
// has returned.
void registerAppEventsClasses(ClassRegistry& registry) {
    registry.registerClass("CrashReportParser",
                           [](const ClassArguments&, std::string*) { return std::make_shared<CrashReportParser>(); });
    registry.registerClass("AppHangReportParser",
                           [](const ClassArguments&, std::string*) { return std::make_shared<AppHangReportParser>(); });
    // The parser may be absent: the source then reports nothing.
    registry.registerClass(
        "AppCrashEvents", [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
            // The parser lookup below passes no error pointer, unlike the one in AppHangEvents, so
            // a null parser reaches the constructor instead of failing the creation.
            auto settings = ReadSettings(arguments, "AppCrashEvents", AppCrashEvents::defaultReportDirs(), error);
            if (!settings) {
                return nullptr;
            }
            return std::make_shared<AppCrashEvents>(settings->cachePath, arguments.object<CrashReportParser>("parser"),
                                                    settings->interval, std::move(settings->reportDirs),
                                                    settings->passwordFile, arguments.clockOrSystem());
        });
    registry.registerClass(
        "AppHangEvents", [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
            // A null parser must be stopped here, because collectNewHangInfos calls through
            // m_parser without testing it.
            auto parser = arguments.object<AppHangReportParser>("parser", error);
            if (!parser) {
                return nullptr;
            }
            auto settings = ReadSettings(arguments, "AppHangEvents", AppHangEvents::defaultReportDirs(), error);
            if (!settings) {
                return nullptr;
            }
            return std::make_shared<AppHangEvents>(settings->cachePath, std::move(parser), settings->interval,
                                                   std::move(settings->reportDirs), settings->passwordFile,
                                                   arguments.clockOrSystem());
        });
    registry.registerClass(
        "AppGenerator", [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
            // An empty text is accepted: the generator still scans, but it logs an error and skips
            // its cache file on both reading and writing.
            const std::string* cacheDirectory = arguments.text("cacheDirectory");
            if (!cacheDirectory) {
                if (error) {
                    *error = "AppGenerator needs a text \"cacheDirectory\"";
                }
                return nullptr;
            }
            const auto* roots = arguments.list("roots");
            const std::string* passwordFile = arguments.text("passwordFile");
            // The fourth constructor argument is left at its default, so objects made by name have
            // the bound of kNewAppsPerUserFolder.
            return std::make_shared<AppGenerator>(*cacheDirectory,
                                                  roots ? *roots : AppGenerator::defaultSystemSearchPaths(),
                                                  passwordFile ? *passwordFile : "/etc/passwd");
        });
    registry.registerClass("AppChangeEventGenerator",
                           [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
                               // The message for a missing generator is left to the lookup, which
                               // receives the error pointer; the null result then ends the
                               // creation.
                               auto apps = arguments.object<AppGenerator>("appGenerator", error);
                               return apps ? std::make_shared<AppChangeEventGenerator>(std::move(apps)) : nullptr;
                           });
    registry.registerClass(
        "AppChangeEvents", [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
            auto generator = arguments.object<AppChangeEventGenerator>("eventGenerator", error);
            if (!generator) {
                return nullptr;
            }
            const auto interval = arguments.intervalSeconds("interval", error);
            if (!interval) {
                return nullptr;
            }
            return std::make_shared<AppChangeEvents>(std::move(generator), *interval, arguments.clockOrSystem());
        });
    registry.registerClass("AppUnresponsiveEvents", [](const ClassArguments& arguments, std::string*) {
        // The structure's own initial values stand for whatever the host leaves out, so this
        // factory has no needed argument and no failure of its own.
        AppUnresponsivePaths paths;
        // The field is a generic reference, so one helper serves members of different types as
        // long as a string can be assigned to them.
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
