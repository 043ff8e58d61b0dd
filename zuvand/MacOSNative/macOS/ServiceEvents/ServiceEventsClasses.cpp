/*
 * Ties class names to factories that build the service objects from named arguments. Most
 * arguments have a default or may be missing; ServiceChangeEvents alone insists on its own and
 * answers null when one is unusable. Because ServiceChangeEvents takes a ServiceUtils, which in
 * turn can take the cache and the command object, a caller creates them from the bottom up.
 */
#include "MacOSNative/macOS/ServiceEvents/ServiceEventsClasses.h"

#include <limits>

#include "MacOSNative/macOS/ServiceEvents/ServiceChangeEvents.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceCommandUtils.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceInfoCache.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceUtils.h"

namespace macosnative {
namespace {

// Only a null pointer from text() selects the fallback; a text that is found is copied and used
// unchanged.
std::string TextOr(const ClassArguments& arguments, const std::string& name, std::string fallback) {
    const std::string* text = arguments.text(name);
    return text ? *text : std::move(fallback);
}

}  // namespace

void registerServiceEventsClasses(ClassRegistry& registry) {
    registry.registerClass("ServiceCommandUtils", [](const ClassArguments& arguments, std::string*) {
        return std::make_shared<ServiceCommandUtils>(TextOr(arguments, "dscl", "/usr/bin/dscl"),
                                                     TextOr(arguments, "launchctl", "/bin/launchctl"));
    });
    registry.registerClass("ServiceInfoCache", [](const ClassArguments& arguments, std::string*) {
        // A given list replaces the built-in folders as a whole rather than adding to them. The
        // users' own folders are still added by the cache, from passwordFile.
        const auto* directories = arguments.list("directories");
        return std::make_shared<ServiceInfoCache>(directories ? *directories : ServiceInfoCache::defaultSystemDirs(),
                                                  TextOr(arguments, "passwordFile", "/etc/passwd"));
    });
    registry.registerClass("ServiceUtils", [](const ClassArguments& arguments, std::string*) {
        // Both helpers are asked for without the error argument because they may be absent;
        // ServiceUtils checks each for null before using it.
        return std::make_shared<ServiceUtils>(arguments.object<IServiceInfoCache>("serviceInfoCache"),
                                              arguments.object<IServiceCommandUtils>("commandUtils"),
                                              TextOr(arguments, "passwordFile", "/etc/passwd"));
    });
    // The return type is spelled out because the body returns both nullptr and a pointer to
    // ServiceChangeEvents, from which no single type can be deduced.
    registry.registerClass(
        "ServiceChangeEvents",
        [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
            const std::string* cacheDirectory = arguments.text("cacheDirectory");
            auto utils = arguments.object<IServiceUtils>("serviceUtils", error);
            if (!cacheDirectory || !utils) {
                // A missing cacheDirectory takes precedence: its message replaces anything the
                // serviceUtils lookup may have written.
                if (error && !cacheDirectory) {
                    *error = "ServiceChangeEvents needs a text \"cacheDirectory\" and a number \"interval\"";
                }
                return nullptr;
            }
            // The source counts its interval in 32 bits: the longest it holds is its longest period.
            const auto interval =
                arguments.intervalSeconds("interval", error, std::numeric_limits<std::uint32_t>::max());
            if (!interval) {
                return nullptr;
            }
            return std::make_shared<ServiceChangeEvents>(*cacheDirectory, static_cast<std::uint32_t>(*interval),
                                                         std::move(utils), arguments.clockOrSystem());
        });
}

}  // namespace macosnative
