#include "src/lib/vantleConnector/macos/VantleConfigMacos.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sarvik/base/JsonDocument.h"
#include "sarvik/base/SourceLocation.h"
#include "src/lib/vantleConnector/VantleConnectorLogger.h"

namespace telemetry::macos {
namespace {

using sarvik::SourceLocation;

constexpr std::string_view kHmac = "HMAC";
// The members the connector reads, the only ones its log line shows.
constexpr std::array<std::string_view, 6> kKnownMembers{kHmac,         "base_url",    "device_ownership",
                                                        "device_udid", "device_uuid", "email"};

// A present string is stored even when empty; true only for a non-empty one.
bool ReadString(const nlohmann::json& document, std::string_view name, std::string& field) {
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

// The known members with a plain value, the key masked, written compact with sorted members. Only
// they are copied: the rest of the document may be large, and is none of the line's business.
std::string KnownMembersMasked(const nlohmann::json& document) {
    nlohmann::json shown = nlohmann::json::object();
    for (const std::string_view name : kKnownMembers) {
        const auto found = document.find(name);
        if (found == document.end())
            continue;
        if (name == kHmac)
            shown[name] = "*****";
        else if (found->is_primitive())
            shown[name] = *found;
    }
    return shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

bool ParseVantleConfigMacos(std::string_view text, VantleConfigMacos& config) {
    const auto& log = VantleConnectorLogger();
    // A document nested too deeply to handle is no configuration either.
    const auto document = sarvik::ParseJsonDocument(text);
    if (document.is_discarded() || !document.is_object()) {
        // The text may hold the key: only its size is shown.
        log->Error(SourceLocation::Current(), "Invalid vantle configuration data: '{} bytes'", text.size());
        return false;
    }
    if (log->ShouldLog(sarvik::log::Level::Debug))
        log->Debug(SourceLocation::Current(), "Received vantle config: '{}'", KnownMembersMasked(document));
    if (!ReadString(document, kHmac, config.hmacKey)) {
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

bool IsSameAgentConfiguration(const VantleConfigMacos& a, const VantleConfigMacos& b) {
    return a.hmacKey == b.hmacKey && a.deviceUuid == b.deviceUuid && a.deviceUdid == b.deviceUdid &&
           a.baseUrl == b.baseUrl && a.deviceOwnership == b.deviceOwnership && a.email == b.email;
}

}  // namespace telemetry::macos
