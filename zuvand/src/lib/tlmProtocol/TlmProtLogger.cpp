#include "src/lib/tlmProtocol/TlmProtLogger.h"

#include "sarvik/log/ComponentLogger.h"

namespace telemetry {

const std::shared_ptr<sarvik::log::Logger>& TlmProtLogger() {
    // Made on first use, so a protocol object built during static initialisation finds it too.
    static const std::shared_ptr<sarvik::log::Logger>& s_logger =
        sarvik::log::CreateComponentLogger("telemetry::TlmProt");
    return s_logger;
}

namespace {
// Made at start-up, like the other component loggers.
[[maybe_unused]] const auto& s_created = TlmProtLogger();
}  // namespace

}  // namespace telemetry
