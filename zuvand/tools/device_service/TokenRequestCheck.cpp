#include "tools/device_service/TokenRequestCheck.h"

#include <array>
#include <string_view>

#include "src/lib/vantleConnector/macos/HmacSha256.h"
#include "src/lib/vantleConnector/macos/UemTokenRequest.h"

namespace device_service {

SignatureCheck CheckTokenRequest(const telemetry::testing::ReceivedHttpRequest& request,
                                 const std::optional<std::string>& key) {
    namespace uem = telemetry::macos::uemTokenRequest;
    if (!key)
        return SignatureCheck::Unchecked;
    const std::string udid = request.Header("qn-device-uid");
    const std::string authorization = request.Header("Authorization");
    if (udid.empty() || request.Header("Date").empty() || !authorization.starts_with(udid + ":"))
        return SignatureCheck::Bad;
    std::array<std::string, 9> values;
    std::array<std::string_view, 9> views;
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = request.Header(uem::kSignedHeaders[i]);
        views[i] = values[i];
    }
    const std::string url = "https://" + request.Header("Host") + request.target;
    const std::string expected = telemetry::macos::HmacSha256().Sign(*key, uem::StringToSign(views, udid, url));
    return authorization.substr(udid.size() + 1) == expected ? SignatureCheck::Good : SignatureCheck::Bad;
}

const char* SignatureCheckName(SignatureCheck check) {
    switch (check) {
        case SignatureCheck::Good:
            return "ok";
        case SignatureCheck::Bad:
            return "bad";
        case SignatureCheck::Unchecked:
            return "unchecked";
    }
    return "unchecked";
}

}  // namespace device_service
