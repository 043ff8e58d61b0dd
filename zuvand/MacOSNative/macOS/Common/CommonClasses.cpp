// The registrations of the shared utility classes that a host composes into other objects.
#include "MacOSNative/macOS/Common/ClassRegistry.h"
#include "MacOSNative/macOS/Common/CommandRunner.h"
#include "MacOSNative/macOS/Common/DeviceInfoGenerator.h"
#include "MacOSNative/macOS/Common/IORegistry.h"
#include "MacOSNative/macOS/Common/OSInfoGenerator.h"
#include "platform/host/OsRelease.h"
#include "platform/ioregistry/RecordedRegistry.h"

namespace macosnative {

// Calling this twice on one registry changes nothing: registerClass refuses a name that is taken,
// and its answer is not looked at here.
void registerCommonClasses(ClassRegistry& registry) {
    // This factory refuses nothing, so it leaves the error text unnamed. Without arguments it
    // makes a runner with an empty path, the form meant for runWithCommand.
    registry.registerClass("CommandRunner", [](const ClassArguments& arguments, std::string*) {
        const std::string* path = arguments.text("path");
        const std::vector<std::string>* args = arguments.list("args");
        return std::make_shared<CommandRunner>(path ? *path : std::string(), args ? *args : std::vector<std::string>{});
    });
    // The return type is spelled out because the branches return different types, which a lambda
    // cannot deduce.
    registry.registerClass("IORegistry",
                           [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
                               const std::string* recording = arguments.text("recording");
                               // Tests whether the argument was given, not what it holds: a
                               // recording that was named but cannot be loaded is an error and
                               // never falls back to the machine's registry.
                               if (recording == nullptr) {
                                   return std::make_shared<IORegistry>();
                               }
                               // The caller's error text goes straight to the loader, so its
                               // reason reaches ClassRegistry::create, which puts the class name
                               // in front.
                               auto recorded = platform::ioregistry::RecordedRegistry::loadFile(*recording, error);
                               if (!recorded) {
                                   return nullptr;
                               }
                               return std::make_shared<IORegistry>(std::move(recorded));
                           });
    registry.registerClass("DeviceInfoGenerator",
                           [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
                               // Read before the recording is considered, because the sources
                               // apply in both cases; a recording replaces just the registry.
                               DeviceFactsSources sources = DeviceFactsSources::fromArguments(arguments);
                               const std::string* recording = arguments.text("recording");
                               if (recording == nullptr) {
                                   return std::make_shared<DeviceInfoGenerator>(std::move(sources));
                               }
                               auto recorded = platform::ioregistry::RecordedRegistry::loadFile(*recording, error);
                               if (!recorded) {
                                   return nullptr;
                               }
                               return std::make_shared<DeviceInfoGenerator>(std::move(recorded), std::move(sources));
                           });
    registry.registerClass("OSInfoGenerator", [](const ClassArguments& arguments, std::string*) {
        const std::string* path = arguments.text("osInfoPath");
        const std::string* release = arguments.text("osReleasePath");
        // Each path falls back by itself, so giving "osInfoPath" alone leaves the release file at
        // its default.
        return std::make_shared<OSInfoGenerator>(
            path ? std::filesystem::path(*path) : OSInfoGenerator::kSystemVersionFile,
            release ? std::filesystem::path(*release) : platform::host::kOsReleaseFile);
    });
}

}  // namespace macosnative
