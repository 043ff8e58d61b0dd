/*
 * Builds a make-believe machine in a temporary folder and hands out the adapter utilities that
 * read it. Interface identity, counters, IPv6 switches and Wi-Fi data are files that the setters
 * rewrite, while link state and addresses go into the recorded dynamic store. The utilities share
 * that store and are given the folder's paths, so a test can go on changing the machine after they
 * are made. The registry comes from a recorded file and does not follow the interfaces a test
 * adds.
 */
#include "FixtureMachine.h"

#include <fstream>

#include "MacOSNative/macOS/NetworkEvents/NetDeviceInfoUtils.h"
#include "MacOSNative/macOS/NetworkEvents/NetDot11Utils.h"
#include "MacOSNative/macOS/NetworkEvents/NetEventWatcher.h"
#include "MacOSNative/macOS/NetworkEvents/NetIPUtils.h"
#include "MacOSNative/macOS/NetworkEvents/NetInterfaceUtils.h"
#include "MacOSNative/macOS/NetworkEvents/NetStatsUtils.h"
#include "platform/ioregistry/RecordedRegistry.h"

namespace macosnative::testing {
namespace fs = std::filesystem;
using platform::plist::PropertyArray;
using platform::plist::PropertyDictionary;
using platform::plist::PropertyValue;

namespace {

// Creates the missing folders on the way and replaces the old content, so the setters can be
// called again and again for one interface.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc) << text;
}

// Builds a dictionary with the one key "Addresses" holding an array of texts. An empty list still
// gives the key, with an empty array.
PropertyValue addressValue(const std::vector<std::string>& addresses) {
    PropertyArray list;
    for (const auto& address : addresses) {
        list.emplace_back(address);
    }
    PropertyDictionary value;
    value.set("Addresses", PropertyValue(std::move(list)));
    return PropertyValue(std::move(value));
}

}  // namespace

fs::path fixture(const std::string& name) {
    return fs::path(MACOSNATIVE_FIXTURES) / name;
}

FixtureMachine::FixtureMachine() {
    fs::create_directories(folder_ / "net");
    // Puts a valid file with no interfaces in place, so a Wi-Fi client has something to read
    // before a test writes its own.
    writeWifi(R"({"interfaces": []})");
}

// The files live in a device folder and the interface folder only links to it, as in the kernel's
// layout. The new interface starts with IPv6 on, no traffic and a speed of 1000, but with no link
// state or addresses, which a test sets through the store.
void FixtureMachine::addInterface(const std::string& name, int index, bool wireless, const std::string& address) {
    const fs::path device = folder_ / "devices" / "pci0000:00" / name;
    writeText(device / "type", "1\n");
    writeText(device / "ifindex", std::to_string(index) + "\n");
    writeText(device / "address", address + "\n");
    writeText(device / "flags", "0x1003\n");
    if (wireless) {
        // An empty folder of this name is all that sets a wireless interface apart from a wired
        // one here.
        fs::create_directories(device / "wireless");
    }
    // The link comes after the identity files, so whoever finds the name in the interface folder
    // finds its type, index and address too. Creating a link that exists throws, so a name can be
    // added again only after it was removed.
    fs::create_symlink(device, folder_ / "net" / name);
    disableIpv6(name, false);
    setCounters(name, 0, 0, 1000);
}

// Removes only the link. The device folder stays, so the interface vanishes from the list while
// its files, store values and IPv6 switch remain. Removing an unknown name does nothing.
void FixtureMachine::removeInterface(const std::string& name) {
    fs::remove(folder_ / "net" / name);
}

void FixtureMachine::setAddress(const std::string& name, const std::string& address) {
    writeText(folder_ / "devices" / "pci0000:00" / name / "address", address + "\n");
}

void FixtureMachine::setCounters(const std::string& name, std::uint64_t received, std::uint64_t sent, long megabits) {
    const fs::path device = folder_ / "devices" / "pci0000:00" / name;
    writeText(device / "statistics" / "rx_bytes", std::to_string(received) + "\n");
    writeText(device / "statistics" / "tx_bytes", std::to_string(sent) + "\n");
    writeText(device / "speed", std::to_string(megabits) + "\n");
}

// Sets the link state alone. An interface counts as connected only with an address as well, so
// tests usually call this together with setIpv4 or setIpv6.
void FixtureMachine::setLink(const std::string& name, bool active) {
    PropertyDictionary value;
    value.set("Active", PropertyValue(active));
    store->setValue("State:/Network/Interface/" + name + "/Link", PropertyValue(std::move(value)));
}

void FixtureMachine::setIpv4(const std::string& name, const std::vector<std::string>& addresses) {
    store->setValue("State:/Network/Interface/" + name + "/IPv4", addressValue(addresses));
}

void FixtureMachine::setIpv6(const std::string& name, const std::vector<std::string>& addresses) {
    store->setValue("State:/Network/Interface/" + name + "/IPv6", addressValue(addresses));
}

// The file states the negative: true writes 1 and turns IPv6 off, false writes 0 and leaves it on.
void FixtureMachine::disableIpv6(const std::string& name, bool disabled) {
    writeText(folder_ / "conf" / name / "disable_ipv6", disabled ? "1\n" : "0\n");
}

// A file that cannot be opened reads as an empty text, so a misspelt fixture name shows up only
// later, in what is made of that text.
std::string FixtureMachine::readFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void FixtureMachine::writeWifi(const std::string& json) {
    writeText(folder_ / "wifi.json", json);
}

// The number in the name keeps the programs apart in the one folder: the first is
// system_profiler1, the next system_profiler2. They are held by pointer, so a returned reference
// stays valid when the vector grows, and they live as long as the machine.
FixtureProgram& FixtureMachine::newProfiler() {
    const std::string name = "system_profiler" + std::to_string(profilers_.size() + 1);
    return *profilers_.emplace_back(std::make_unique<FixtureProgram>(folder_.path(), name));
}

std::string FixtureMachine::profilerRunning(const std::string& prelude) {
    auto& program = newProfiler();
    program.setPrelude(prelude);
    return program.path().string();
}

std::string FixtureMachine::profiler(const std::string& outputCase) {
    auto& program = newProfiler();
    program.setOutputFrom(fixture("tools/system_profiler") / (outputCase + ".out"));
    return program.path().string();
}

std::shared_ptr<IIORegistrySearching> FixtureMachine::registry() const {
    std::string error;
    auto recorded = platform::ioregistry::RecordedRegistry::loadFile(fixture("registry/network.plist"), &error);
    return std::make_shared<IORegistry>(std::move(recorded));
}

// The dynamic store is shared and not copied, so a later setLink or setIpv4 reaches the utilities
// already made. An empty profiler path stands for a new program that prints the "airport" case.
std::shared_ptr<NetAdapterUtils> FixtureMachine::makeUtils(const std::string& profilerPath) {
    auto wifi = std::make_shared<platform::wifi::FixtureWifiClient>(wifiPath());
    return std::make_shared<NetAdapterUtils>(
        std::make_shared<NetInterfaceUtils>(list()), std::make_shared<NetIPUtils>(store, preferences()),
        std::make_shared<NetEventWatcher>(net(), preferences()),
        std::make_shared<NetDot11Utils>(wifi, profilerPath.empty() ? profiler("airport") : profilerPath),
        std::make_shared<NetDeviceInfoUtils>(registry(), "IOEthernetInterface", "IOEthernetController",
                                             "IOUSBHostDevice"),
        std::make_shared<NetStatsUtils>(platform::netconfig::InterfaceMib(net())));
}

}  // namespace macosnative::testing
