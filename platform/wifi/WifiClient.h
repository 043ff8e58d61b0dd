#pragma once
// The machine's Wi-Fi interfaces, as the platform's wireless client lists them. The one back-end
// is a fixture file (FixtureWifiClient.h), for tests and demos: no reader of the kernel's own
// wireless facts (nl80211) stands behind it yet, so without a fixture there is no client.
//
//   std::shared_ptr<WifiClient> client = std::make_shared<FixtureWifiClient>(path);
//   if (auto interfaces = client->interfaces()) ...     // absent: the client has no list to give
//
// Called from one thread at a time.
#include <memory>
#include <optional>
#include <vector>

#include "platform/wifi/WifiInterface.h"

namespace platform::wifi {

class WifiClient {
public:
    virtual ~WifiClient() = default;
    virtual std::optional<std::vector<std::shared_ptr<WifiInterface>>> interfaces() = 0;
};

}  // namespace platform::wifi
