/*
 * Makes the asset source and its gatherer available to a host by class name, each through a
 * factory that turns named arguments into constructor arguments. A factory returns null when a
 * required argument is missing, and hands its error pointer to the lookup of that argument. The
 * gatherer has to be created first, because the source takes it as its "provider" argument.
 */
#include "MacOSNative/macOS/AssetEvents/AssetEventsClasses.h"

#include "MacOSNative/macOS/AssetEvents/AssetEvents.h"
#include "MacOSNative/macOS/AssetEvents/AssetInfoProvider.h"

namespace macosnative {

void registerAssetEventsClasses(ClassRegistry& registry) {
    registry.registerClass(
        "AssetInfoProvider", [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
            auto media = arguments.object<IMediaDevicePerfInfoProvider>("mediaInfoProvider", error);
            auto fileSystems = arguments.object<IFileSystemPerfInfoProvider>("fileSystemInfoProvider", error);
            if (!media || !fileSystems) {
                return nullptr;
            }
            // No error pointer is passed, because the runner is optional: with a null one,
            // getAssertInfo leaves out the firmware step and gathers the rest.
            auto runner = arguments.object<ICommandRunner>("commandRunner");
            DeviceFactsSources facts = DeviceFactsSources::fromArguments(arguments);
            const std::string* tool = arguments.text("systemProfilerPath");
            return std::make_shared<AssetInfoProvider>(std::move(runner), std::move(media), std::move(fileSystems),
                                                       tool ? *tool : std::string("/usr/sbin/system_profiler"),
                                                       std::move(facts));
        });
    registry.registerClass("AssetEvents",
                           [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
                               auto provider = arguments.object<IAssetInfoProvider>("provider", error);
                               if (!provider) {
                                   return nullptr;
                               }
                               const auto interval = arguments.intervalSeconds("interval", error);
                               // This tests whether a number came back, not its value; an interval
                               // of 0 that the lookup lets through still reaches initWith.
                               if (!interval) {
                                   return nullptr;
                               }
                               return AssetEvents::initWith(std::move(provider), *interval, arguments.clockOrSystem());
                           });
}

}  // namespace macosnative
