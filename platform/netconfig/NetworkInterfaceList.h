#pragma once
// The machine's wired and wireless network interfaces as the adapter source lists them, read
// from the kernel's interface folder (/sys/class/net): one entry per Ethernet-framed or 802.11
// interface, in interface-index order. Loopback, tunnels, bridges, bonds and tun/tap devices are
// never listed; other software-only interfaces (veth, dummy, ...) only when asked for, since on
// a desktop they belong to containers and virtual machines rather than to adapters.
//
//   NetworkInterfaceList list;                            // "/sys/class/net", no virtual ones
//   for (const NetworkInterface& interface : list.interfaces()) use(interface.name);
//   NetworkInterfaceList test(folder / "net", true);      // a folder laid out like the kernel's
//
// Reads the folder at every call; no state. Any thread.
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace platform::netconfig {

struct NetworkInterface {
    enum class Kind { ethernet, wireless };

    std::string name;
    Kind kind = Kind::ethernet;
    int index = 0;
    // The kernel's address text ("aa:bb:cc:dd:ee:ff"); absent when the interface has none.
    std::optional<std::string> hardwareAddress;
    // The interface's alias when one is set, else "Wi-Fi" or "Ethernet".
    std::optional<std::string> displayName;
};

class NetworkInterfaceList {
public:
    explicit NetworkInterfaceList(std::string root = "/sys/class/net", bool includeVirtual = false);

    // Empty when the folder cannot be read.
    std::vector<NetworkInterface> interfaces() const;
    // The same, with `failed` set when the folder, or the files of an interface it lists, could
    // not be read (at the descriptor limit, say): an interface that could not be read is left out.
    std::vector<NetworkInterface> interfaces(std::error_code& failed) const;
    std::optional<NetworkInterface> find(const std::string& name) const;
    // Every interface name of the folder with its index, listed or not.
    std::vector<std::pair<std::string, int>> allNames() const;

    const std::string& root() const { return root_; }

private:
    std::vector<std::pair<std::string, int>> allNames(std::error_code& failed) const;
    std::optional<NetworkInterface> describe(const std::string& name, std::error_code* failed = nullptr) const;

    std::string root_;
    bool includeVirtual_;
};

}  // namespace platform::netconfig
