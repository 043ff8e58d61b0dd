#include "src/lib/httpLib/HttpLibDiag.h"

#include "sarvik/log/ComponentLogger.h"

namespace telemetry {

const std::shared_ptr<sarvik::log::Logger>& HttpLibDiag() {
    // Made on first use, so components built during static initialisation find it too.
    static const std::shared_ptr<sarvik::log::Logger>& s_logger =
        sarvik::log::CreateComponentLogger("telemetry::HttpLib");
    return s_logger;
}

namespace {
// Made at start-up, like the other component loggers.
[[maybe_unused]] const auto& s_created = HttpLibDiag();
}  // namespace

}  // namespace telemetry
