// The registrations of the shared utility classes that a host composes into other objects.
#include "MacOSNative/macOS/Common/ClassRegistry.h"
#include "MacOSNative/macOS/Common/CommandRunner.h"
#include "MacOSNative/macOS/Common/IORegistry.h"
#include "platform/ioregistry/RecordedRegistry.h"

namespace macosnative {

void registerCommonClasses(ClassRegistry& registry) {
    registry.registerClass("CommandRunner", [](const ClassArguments& arguments, std::string*) {
        const std::string* path = arguments.text("path");
        const std::vector<std::string>* args = arguments.list("args");
        return std::make_shared<CommandRunner>(path ? *path : std::string(), args ? *args : std::vector<std::string>{});
    });
    registry.registerClass("IORegistry",
                           [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
                               const std::string* recording = arguments.text("recording");
                               if (recording == nullptr) {
                                   return std::make_shared<IORegistry>();
                               }
                               auto recorded = platform::ioregistry::RecordedRegistry::loadFile(*recording, error);
                               if (!recorded) {
                                   return nullptr;
                               }
                               return std::make_shared<IORegistry>(std::move(recorded));
                           });
}

}  // namespace macosnative
