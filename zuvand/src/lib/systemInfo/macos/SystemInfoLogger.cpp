#include "src/lib/systemInfo/macos/SystemInfoLogger.h"

namespace telemetry::macos {
namespace {

// Made at start-up, like the other component loggers.
[[maybe_unused]] const auto& s_created = SystemInfoLogger();

}  // namespace

const std::shared_ptr<sarvik::log::Logger>& SystemInfoLogger() {
    static const std::shared_ptr<sarvik::log::Logger> s_logger =
        sarvik::log::CreateLogger("telemetry::TlmSystemInfo", {});
    return s_logger;
}

}  // namespace telemetry::macos
