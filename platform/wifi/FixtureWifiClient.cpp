/*
 * Serves Wi-Fi interfaces out of a JSON file. The client loads the file to count the array entries
 * and hands out one object per position; each of these holds just the path and its position, and
 * loads the file again for every value asked. No parsed data outlives a call, so a rewritten file
 * shows at once in objects handed out earlier.
 */
#include "platform/wifi/FixtureWifiClient.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace platform::wifi {
namespace {

using Json = nlohmann::json;

// Gives a copy of the "interfaces" array, or nothing when the file does not open, is not valid
// JSON, is not an object at the top or has no such array.
std::optional<Json> load(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    // With exceptions turned off by the last argument, broken JSON comes back as a discarded
    // value, tested next.
    Json parsed = Json::parse(in, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    const auto found = parsed.find("interfaces");
    if (found == parsed.end() || !found->is_array()) {
        return std::nullopt;
    }
    return *found;
}

// Reads its entry of the file again at every call.
class FixtureInterface final : public WifiInterface {
public:
    FixtureInterface(std::string path, std::size_t position) : path_(std::move(path)), position_(position) {}

    std::optional<std::string> interfaceName() const override {
        const Json entry = current();
        return text(entry, "name");
    }
    int activePHYMode() const override { return integer(current(), "phyMode"); }
    int security() const override { return integer(current(), "security"); }
    std::optional<WifiChannel> wlanChannel() const override {
        // Kept in a local because the iterator found below points into it.
        const Json entry = current();
        const auto found = entry.find("channel");
        if (found == entry.end() || !found->is_object()) {
            return std::nullopt;
        }
        return WifiChannel{integer(*found, "number"), integer(*found, "band")};
    }
    std::optional<std::string> ssid() const override { return text(current(), "ssid"); }
    int rssiValue() const override { return integer(current(), "rssi"); }
    double transmitRate() const override {
        const Json entry = current();
        const auto found = entry.find("transmitRate");
        // Accepts whole and fractional numbers alike: 866 and 866.0 both give 866.0.
        return found != entry.end() && found->is_number() ? found->get<double>() : 0.0;
    }

private:
    // An entry that is gone or is not an object reads as an empty one, so the getters need no
    // failure path of their own. The position is the sole identity: after a reordering the object
    // shows whichever entry now stands there.
    Json current() const {
        const auto all = load(path_);
        if (!all || position_ >= all->size() || !(*all)[position_].is_object()) {
            return Json::object();
        }
        return (*all)[position_];
    }
    static std::optional<std::string> text(const Json& entry, const char* name) {
        const auto found = entry.find(name);
        if (found == entry.end() || !found->is_string()) {
            return std::nullopt;
        }
        return found->get<std::string>();
    }
    static int integer(const Json& entry, const char* name) {
        const auto found = entry.find(name);
        // A fractional number such as 5.0 is not an integer to the JSON library and reads as 0.
        return found != entry.end() && found->is_number_integer() ? found->get<int>() : 0;
    }

    const std::string path_;
    const std::size_t position_;
};

}  // namespace

FixtureWifiClient::FixtureWifiClient(std::string path) : path_(std::move(path)) {}

std::optional<std::vector<std::shared_ptr<WifiInterface>>> FixtureWifiClient::interfaces() {
    const auto all = load(path_);
    if (!all) {
        return std::nullopt;
    }
    std::vector<std::shared_ptr<WifiInterface>> interfaces;
    for (std::size_t position = 0; position < all->size(); ++position) {
        // Every array element counts, even one that is not an object; its values then read as
        // absent.
        interfaces.push_back(std::make_shared<FixtureInterface>(path_, position));
    }
    return interfaces;
}

}  // namespace platform::wifi
