#include "src/lib/tlmProtocol/TlmProtLogger.h"

namespace telemetry {
namespace {

const std::shared_ptr<sarvik::log::Logger> s_logger = sarvik::log::CreateLogger("telemetry::TlmProt", {});

}  // namespace

const std::shared_ptr<sarvik::log::Logger>& TlmProtLogger() {
    return s_logger;
}

}  // namespace telemetry
