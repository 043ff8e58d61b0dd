// The registration of the update source.
#include "MacOSNative/macOS/MacOSClasses.h"

#include "MacOSNative/macOS/Common/ClassRegistry.h"
#include "MacOSNative/macOS/SystemUpdateEvents.h"

namespace macosnative {

// Only stores a factory under the class name; the arguments are checked when the factory runs, and
// a missing or bad one gives a null object.
void registerMacOSClasses(ClassRegistry& registry) {
    // Settings: "cachePath" and "interval"; "installHistoryDir" replaces "/Library/Receipts".
    registry.registerClass(
        "SystemUpdateEvents", [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
            const std::string* cachePath = arguments.text("cachePath");
            if (!cachePath) {
                // The caller may pass no error text, so the pointer is tested before it is
                // written.
                if (error) {
                    *error = "SystemUpdateEvents needs \"cachePath\" and \"interval\"";
                }
                return nullptr;
            }
            // The error pointer is passed along, so a bad interval adds no message of its own
            // here.
            const auto interval = arguments.intervalSeconds("interval", error);
            if (!interval) {
                return nullptr;
            }
            // Optional: a null pointer means the setting is absent and the default folder applies.
            const std::string* history = arguments.text("installHistoryDir");
            return std::make_shared<SystemUpdateEvents>(*cachePath, *interval,
                                                        history ? *history : std::string("/Library/Receipts"),
                                                        arguments.clockOrSystem());
        });
}

}  // namespace macosnative
