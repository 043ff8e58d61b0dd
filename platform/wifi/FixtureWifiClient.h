#pragma once
// A Wi-Fi client whose interfaces are described by a JSON file, re-read at every call, so a test
// changes the association by rewriting the file:
//   {"interfaces": [{"name": "en1", "phyMode": 5, "security": 4,
//                    "channel": {"number": 36, "band": 2}, "ssid": "Home",
//                    "rssi": -55, "transmitRate": 866.0}]}
// A file that cannot be read or parsed, or has no "interfaces" array, gives no list. A missing
// member reads as the platform's "nothing" (0, no channel, no SSID).
//
//   auto client = std::make_shared<FixtureWifiClient>(folder / "wifi.json");
//
// Any thread, one call at a time.
#include <string>

#include "platform/wifi/WifiClient.h"

namespace platform::wifi {

class FixtureWifiClient final : public WifiClient {
public:
    explicit FixtureWifiClient(std::string path);

    std::optional<std::vector<std::shared_ptr<WifiInterface>>> interfaces() override;

    const std::string& path() const { return path_; }

private:
    const std::string path_;
};

}  // namespace platform::wifi
