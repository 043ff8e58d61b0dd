/*
 * Joins two sources of Wi-Fi facts under the BSD name of an interface: live interface objects from
 * the Wi-Fi client and supported PHY modes from a system_profiler JSON report.
 * refreshWirelessNetworks rebuilds both dictionaries and has to run before getBasicProps or
 * getStatsProp can find an interface. Those two then read the current values from the stored
 * object and translate its raw integers into the module's own enumerations.
 */
#include "MacOSNative/macOS/NetworkEvents/NetDot11Utils.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "MacOSNative/macOS/Common/CommandRunner.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "platform/json/JsonDocument.h"

namespace macosnative {
namespace {

using Json = nlohmann::json;

// Strips spaces and tabs at both ends; text made of nothing else becomes empty, which the early
// return handles because there is no first character to cut from.
std::string trimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return {};
    }
    const auto end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

NetDot11Utils::NetDot11Utils(std::shared_ptr<platform::wifi::WifiClient> client, std::string systemProfilerPath,
                             std::chrono::milliseconds profilerDeadline)
    : client_(std::move(client)),
      systemProfilerPath_(std::move(systemProfilerPath)),
      profilerDeadline_(profilerDeadline) {}

// Both dictionaries are emptied before the client is asked, so a failure leaves no interfaces
// instead of those of an earlier enumeration.
void NetDot11Utils::refreshWirelessNetworks() {
    dot11InterfaceDict_.clear();
    dot11PHYModesDict_.clear();
    auto interfaces = client_ ? client_->interfaces() : std::nullopt;
    if (!interfaces) {
        Logger::shared().logWith(Logger::debug, "Cannot get wifi interfaces");
        return;
    }
    // Blocks the caller until the profiler ends or is killed. Its failure only leaves the modes
    // empty; the interfaces below are still stored.
    retrieveAvailablePHYModes();
    for (const auto& interface : *interfaces) {
        if (auto name = interface->interfaceName()) {
            dot11InterfaceDict_[*name] = interface;
        }
    }
}

// Each check returns early and leaves the dictionary as it is at that point, so a report with an
// unexpected shape means missing modes and not an error for the caller.
void NetDot11Utils::retrieveAvailablePHYModes() {
    CommandRunner runner;
    // The grace period is capped by the deadline, so a short deadline is not followed by a longer
    // default grace.
    runner.setKillDeadline(profilerDeadline_,
                           std::min<std::chrono::milliseconds>(profilerDeadline_, CommandRunner::kDefaultKillGrace));
    const bool ran =
        runner.runWithCommand(systemProfilerPath_, {{"SPAirPortDataType", "-json", "-detailLevel", "full"}});
    const auto output = runner.stdOut();
    if (!ran || !output) {
        Logger::shared().logWith(Logger::debug, "Failed to the system_profiler info for SPAirPortDataType");
        return;
    }
    std::string why;
    const Json report = platform::json::parseDocument(*output, &why);
    if (report.is_discarded()) {
        // To standard output and not to the log, as this source has always told it.
        std::printf("Error: Exception happened when parsing network info. %s\n", why.c_str());
        // Standard output may be buffered when it is not a terminal; the flush makes the message
        // appear at once.
        std::fflush(stdout);
        return;
    }
    if (!report.is_object()) {
        Logger::shared().logWith(Logger::debug, "Failed to parse network info.");
        return;
    }
    const auto data = report.find("SPAirPortDataType");
    // The emptiness test has to come before front(), which is undefined on an empty array.
    if (data == report.end() || !data->is_array() || data->empty() || !data->front().is_object()) {
        return;
    }
    const auto interfaces = data->front().find("spairport_airport_interfaces");
    if (interfaces == data->front().end() || !interfaces->is_array()) {
        return;
    }
    // A malformed entry is skipped on its own, so the other interfaces still get their modes.
    for (const auto& interface : *interfaces) {
        if (!interface.is_object()) {
            continue;
        }
        const auto name = interface.find("_name");
        const auto modes = interface.find("spairport_supported_phymodes");
        if (name == interface.end() || modes == interface.end() || !name->is_string() || !modes->is_string()) {
            continue;
        }
        dot11PHYModesDict_[name->get<std::string>()] =
            getAvailablePHYModes(name->get<std::string>(), modes->get<std::string>());
    }
}

// Splits the list at its slashes and collects the known names. "802.11 a/n/ac" gives a, n and ac;
// unknown names are ignored, repeats collapse in the set, and text without the prefix gives an
// empty set.
std::set<NetDot11Mode> NetDot11Utils::getAvailablePHYModes(const std::string&, const std::string& modes) {
    std::set<NetDot11Mode> found;
    const std::string prefix = "802.11 ";
    if (modes.compare(0, prefix.size(), prefix) != 0) {
        return found;
    }
    // Cuts six of the seven prefix characters, so the rest starts with the space; trimmed removes
    // it from the first piece, turning " a" into "a".
    const std::string rest = modes.substr(6);
    std::size_t start = 0;
    // The bound includes the size itself, so a list ending in a slash yields one last empty piece,
    // which matches no mode.
    while (start <= rest.size()) {
        const auto slash = rest.find('/', start);
        const std::string piece =
            trimmed(rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        static const std::pair<const char*, NetDot11Mode> kModes[] = {
            {"a", NetDot11Mode::a}, {"b", NetDot11Mode::b},   {"g", NetDot11Mode::g},
            {"n", NetDot11Mode::n}, {"ac", NetDot11Mode::ac}, {"ax", NetDot11Mode::ax}};
        for (const auto& [text, mode] : kModes) {
            if (piece == text) {
                found.insert(mode);
            }
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return found;
}

// Translates the Wi-Fi client's security number by its position in the table. That order differs
// from NetDot11SecurityStandard, so a cast would be wrong: 4 means Wpa2Personal here, while the
// enumeration's value 4 is WpaEnterprise. Numbers below 0 or above 13 give Unknown.
NetDot11SecurityStandard NetDot11Utils::getSecurityStandard(int security) {
    using S = NetDot11SecurityStandard;
    static const S kStandards[] = {
        S::Open,       S::Wep,          S::WpaPersonal,    S::WpaPersonalMixed,   S::Wpa2Personal,
        S::Personal,   S::DynamicWep,   S::WpaEnterprise,  S::WpaEnterpriseMixed, S::Wpa2Enterprise,
        S::Enterprise, S::Wpa3Personal, S::Wpa3Enterprise, S::Wpa3Transition};
    if (security < 0 || security >= static_cast<int>(std::size(kStandards))) {
        return S::Unknown;
    }
    return kStandards[security];
}

std::shared_ptr<platform::wifi::WifiInterface> NetDot11Utils::find(const std::string& bsdName) const {
    const auto found = dot11InterfaceDict_.find(bsdName);
    if (found == dot11InterfaceDict_.end()) {
        Logger::shared().logWith(Logger::debug, "Cannot find the dot11 interface for " + bsdName);
        return nullptr;
    }
    return found->second;
}

std::optional<Dot11BasicProps> NetDot11Utils::getBasicProps(const std::string& bsdName) {
    const auto interface = find(bsdName);
    if (!interface) {
        return std::nullopt;
    }
    Dot11BasicProps props;
    // Indexed by the client's mode number, which is not the enumeration's value: 5 selects ac,
    // whose own value is 6, because the enumeration also holds Original.
    static const NetDot11Mode kModes[] = {NetDot11Mode::Unknown, NetDot11Mode::a,  NetDot11Mode::b, NetDot11Mode::g,
                                          NetDot11Mode::n,       NetDot11Mode::ac, NetDot11Mode::ax};
    const int mode = interface->activePHYMode();
    props.mode = mode >= 0 && mode < static_cast<int>(std::size(kModes)) ? kModes[mode] : NetDot11Mode::Unknown;
    props.securityStandard = getSecurityStandard(interface->security());
    if (const auto channel = interface->wlanChannel()) {
        props.frequency = channel->channelBand == 1 ? 2.4f : channel->channelBand == 2 ? 5.0f : 0.0f;
        props.channel = channel->channelNumber;
    }
    // An interface that reports no network name still gives a result, with empty text as the name.
    props.ssid = interface->ssid().value_or("");
    // The modes come from the profiler run and may be absent for an interface that the client
    // knows; the other properties are returned all the same.
    const auto modes = dot11PHYModesDict_.find(bsdName);
    if (modes != dot11PHYModesDict_.end()) {
        props.availableModes = modes->second;
    }
    return props;
}

std::optional<Dot11StatsProps> NetDot11Utils::getStatsProp(const std::string& bsdName) {
    const auto interface = find(bsdName);
    if (!interface) {
        return std::nullopt;
    }
    const int rssi = interface->rssiValue();
    const double rate = interface->transmitRate();
    // A zero signal or a zero rate counts as no reading, so the caller gets nothing instead of a
    // misleading quality figure.
    if (rssi == 0 || rate == 0.0) {
        Logger::shared().logWith(Logger::debug, "Invalid stats values for " + bsdName);
        return std::nullopt;
    }
    // Quality is twice the distance of the signal from -100, capped at 100: -70 gives 60, -50
    // gives 100, and -40 would give 120 but stays at 100.
    return Dot11StatsProps{rssi, std::min(2 * (rssi + 100), 100), rate * 1024 * 1024};
}

}  // namespace macosnative
