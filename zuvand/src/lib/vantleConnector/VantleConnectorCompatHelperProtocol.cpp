/*
 * Packs the status as a number and the agent's bytes as a string into one JSON text; the replace
 * handler keeps dump from throwing on invalid UTF-8.
 */
#include "src/lib/vantleConnector/VantleConnectorCompatHelperProtocol.h"

#include <nlohmann/json.hpp>

namespace telemetry {

std::string BuildVantleReply(TlmStatus status, std::span<const uint8_t> data) {
    using Names = VantleConnectorCompatHelperProtocolConstants;
    const nlohmann::json reply = {
        {Names::kType, Names::kVantleReply},
        {Names::kStatus, static_cast<uint32_t>(status)},
        {Names::kData, std::string(data.begin(), data.end())},
    };
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace telemetry
