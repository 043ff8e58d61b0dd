#pragma once
// The machine's Wi-Fi interfaces, as the platform's wireless client lists them. Back-ends: a
// fixture file (FixtureWifiClient.h) for tests and demos, and the kernel's nl80211 where the
// machine has wireless hardware.
//
//   std::shared_ptr<WifiClient> client = FixtureWifiClient::open(path);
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
