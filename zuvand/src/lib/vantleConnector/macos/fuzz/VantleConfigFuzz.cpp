// The agent's configuration document as the connector parses it, with its logger at trace level
// so the log line is written too: whatever the bytes, the parse ends (a document nested past the
// bound refused, however deep), a document taken has every required member, the same bytes give
// the same record, and the line showing what was received holds only the members the connector
// reads, its key masked.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sarvik/base/JsonDocument.h"
#include "src/lib/utils/testing/LogCapture.h"
#include "src/lib/vantleConnector/VantleConnectorLogger.h"
#include "src/lib/vantleConnector/macos/VantleConfigMacos.h"
#include "testing/fuzz/FuzzCheck.h"

namespace {

using telemetry::macos::ParseVantleConfigMacos;
using telemetry::macos::VantleConfigMacos;

bool SameRecord(const VantleConfigMacos& a, const VantleConfigMacos& b) {
    return a.token == b.token && a.email == b.email && a.deviceOwnership == b.deviceOwnership &&
           a.deviceUuid == b.deviceUuid && a.deviceUdid == b.deviceUdid && a.baseUrl == b.baseUrl &&
           a.hmacKey == b.hmacKey;
}

void CheckReceivedLine(std::string_view line) {
    constexpr std::string_view prefix = "Received vantle config: '";
    if (!line.starts_with(prefix))
        return;
    ZV_FUZZ_CHECK(line.ends_with("'"), "the line ends with its quote");
    const std::string_view shown = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    const nlohmann::json members = nlohmann::json::parse(shown, nullptr, false);
    ZV_FUZZ_CHECK(members.is_object(), "the line shows an object");
    static const std::set<std::string> known{"HMAC",        "base_url",    "device_ownership",
                                             "device_udid", "device_uuid", "email"};
    for (const auto& [name, value] : members.items()) {
        ZV_FUZZ_CHECK(known.count(name) == 1, "only the members the connector reads are shown");
        ZV_FUZZ_CHECK(value.is_primitive(), "a member is shown only with a plain value");
        if (name == "HMAC")
            ZV_FUZZ_CHECK(value == "*****", "the key is masked");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    telemetry::testing::LogCapture log(telemetry::VantleConnectorLogger());
    VantleConfigMacos first;
    const bool taken = ParseVantleConfigMacos(text, first);
    if (taken) {
        ZV_FUZZ_CHECK(
            !first.hmacKey.empty() && !first.deviceUuid.empty() && !first.deviceUdid.empty() && !first.baseUrl.empty(),
            "a document taken has every required member");
        ZV_FUZZ_CHECK(sarvik::JsonNestsWithin(text), "a document taken nests within the bound");
    }
    VantleConfigMacos again;
    ZV_FUZZ_CHECK(ParseVantleConfigMacos(text, again) == taken, "the same bytes, the same verdict");
    ZV_FUZZ_CHECK(SameRecord(first, again), "the same bytes, the same record");
    for (const auto& line : log.Lines())
        CheckReceivedLine(line.text);
    return 0;
}
