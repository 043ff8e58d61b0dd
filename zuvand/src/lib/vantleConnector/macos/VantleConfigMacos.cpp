#include "src/lib/vantleConnector/macos/VantleConfigMacos.h"

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "sarvik/base/SourceLocation.h"
#include "src/lib/vantleConnector/VantleConnectorLogger.h"

namespace telemetry::macos {
namespace {

using sarvik::SourceLocation;

// A present string is stored even when empty; true only for a non-empty one.
bool ReadString(const nlohmann::json& document, const char* name, std::string& field) {
    const auto found = document.find(name);
    if (found == document.end() || !found->is_string())
        return false;
    field = found->get<std::string>();
    return !field.empty();
}

bool ReadOwnership(const nlohmann::json& document, std::int32_t& field) {
    const auto found = document.find("device_ownership");
    if (found == document.end() || !found->is_number())
        return false;
    const double value = found->get<double>();
    if (!(value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max()))
        return false;
    field = found->is_number_float() ? static_cast<std::int32_t>(value) : found->get<std::int32_t>();
    return true;
}

}  // namespace

bool ParseVantleConfigMacos(std::string_view text, VantleConfigMacos& config) {
    const auto& log = VantleConnectorLogger();
    const auto document = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        // The text may hold the key: only its size is shown.
        log->Error(SourceLocation::Current(), "Invalid vantle configuration data: '{} bytes'", text.size());
        return false;
    }
    auto masked = document;
    if (masked.contains("HMAC"))
        masked["HMAC"] = "*****";
    log->Debug(SourceLocation::Current(), "Received vantle config: '{}'",
               masked.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!ReadString(document, "HMAC", config.hmacKey)) {
        log->Debug(SourceLocation::Current(), "Vantle connector data missing hmac value");
        return false;
    }
    if (!ReadString(document, "device_uuid", config.deviceUuid)) {
        log->Debug(SourceLocation::Current(), "vantle connector data missing device_uuid");
        return false;
    }
    if (!ReadString(document, "device_udid", config.deviceUdid)) {
        log->Debug(SourceLocation::Current(), "Vantle connector data missing device_udid");
        return false;
    }
    if (!ReadString(document, "base_url", config.baseUrl)) {
        log->Debug(SourceLocation::Current(), "Vantle connector data missing base_url");
        return false;
    }
    if (ReadOwnership(document, config.deviceOwnership))
        log->Debug(SourceLocation::Current(), "Device ownership type received, value: {}", config.deviceOwnership);
    else
        log->Warn(SourceLocation::Current(), "No or Invalid DeviceOwnership in Vantle configuration.");
    if (!ReadString(document, "email", config.email))
        log->Debug(SourceLocation::Current(), "No enrolled user email provided in vantle config data");
    return true;
}

}  // namespace telemetry::macos
