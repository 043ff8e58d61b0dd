#include "MacOSNative/macOS/AssetEvents/AssetEventsClasses.h"

#include "MacOSNative/macOS/AssetEvents/AssetEvents.h"
#include "MacOSNative/macOS/AssetEvents/AssetInfoProvider.h"
#include "MacOSNative/macOS/AssetEvents/FileSystemFreeSpace.h"

namespace macosnative {

void registerAssetEventsClasses(ClassRegistry& registry) {
    registry.registerClass("FileSystemFreeSpace", [](const ClassArguments& arguments, std::string*) {
        const auto* mountPoints = arguments.list("mountPoints");
        if (mountPoints == nullptr || mountPoints->empty()) {
            return std::make_shared<FileSystemFreeSpace>();
        }
        return std::make_shared<FileSystemFreeSpace>(
            std::vector<std::filesystem::path>(mountPoints->begin(), mountPoints->end()));
    });
    registry.registerClass(
        "AssetInfoProvider", [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
            auto diskSpace = arguments.object<IDiskFreeSpaceProvider>("diskSpaceProvider", error);
            if (!diskSpace) {
                return nullptr;
            }
            auto runner = arguments.object<ICommandRunner>("commandRunner");
            DeviceFactsSources facts = DeviceFactsSources::fromArguments(arguments);
            const std::string* tool = arguments.text("systemProfilerPath");
            return std::make_shared<AssetInfoProvider>(std::move(runner), std::move(diskSpace),
                                                       tool ? *tool : std::string("/usr/sbin/system_profiler"),
                                                       std::move(facts));
        });
    registry.registerClass("AssetEvents",
                           [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
                               auto provider = arguments.object<IAssetInfoProvider>("provider", error);
                               const double* interval = arguments.number("interval");
                               if (!provider || interval == nullptr) {
                                   if (error && provider) {
                                       *error = "no number \"interval\"";
                                   }
                                   return nullptr;
                               }
                               return AssetEvents::initWith(std::move(provider), static_cast<std::int64_t>(*interval));
                           });
}

}  // namespace macosnative
