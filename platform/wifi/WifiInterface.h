#pragma once
// One Wi-Fi interface as the platform's wireless framework shows it, read live: every call asks
// the back-end again, so an object kept between adapter enumerations shows the current
// association. Raw values follow the platform's numbering:
//   PHY mode: 0 none, 1 802.11a, 2 b, 3 g, 4 n, 5 ac, 6 ax;
//   security: 0 none, 1 WEP, 2 WPA Personal, 3 WPA Personal Mixed, 4 WPA2 Personal,
//     5 Personal, 6 Dynamic WEP, 7 WPA Enterprise, 8 WPA Enterprise Mixed, 9 WPA2 Enterprise,
//     10 Enterprise, 11 WPA3 Personal, 12 WPA3 Enterprise, 13 WPA3 Transition, 14 OWE;
//   channel band: 0 unknown, 1 2 GHz, 2 5 GHz, 3 6 GHz.
//
//   for (auto& interface : *client->interfaces()) use(interface->interfaceName(), interface->rssiValue());
//
// Implementations are called from one thread at a time.
#include <optional>
#include <string>

namespace platform::wifi {

struct WifiChannel {
    int channelNumber = 0;
    int channelBand = 0;
};

class WifiInterface {
public:
    virtual ~WifiInterface() = default;

    virtual std::optional<std::string> interfaceName() const = 0;
    virtual int activePHYMode() const = 0;
    virtual int security() const = 0;
    virtual std::optional<WifiChannel> wlanChannel() const = 0;
    virtual std::optional<std::string> ssid() const = 0;
    // dBm; 0 when not associated.
    virtual int rssiValue() const = 0;
    // Megabits per second; 0 when not associated.
    virtual double transmitRate() const = 0;
};

}  // namespace platform::wifi
