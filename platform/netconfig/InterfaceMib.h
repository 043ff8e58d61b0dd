#pragma once
// The kernel's per-interface figures in the shape of the platform's interface MIB: a row count
// and numbered rows (1 to the count), each with the interface's name, line rate and cumulative
// byte counters, read from the interface folder (/sys/class/net/<name>/speed, statistics/).
//
//   InterfaceMib mib;                                   // or InterfaceMib(folder / "net")
//   if (auto count = mib.interfaceCount())
//       for (std::uint32_t row = 1; row <= *count; ++row) if (auto data = mib.row(row)) use(*data);
//
// Rows follow interface-index order at the time of the call. A line rate the kernel does not
// know (a virtual interface, a link that is down) reads 0. Reads the folder at every call; any
// thread.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/netconfig/NetworkInterfaceList.h"

namespace platform::netconfig {

struct InterfaceMibRow {
    std::string name;
    std::uint64_t baudrate = 0;  // bits per second
    std::uint64_t ibytes = 0;
    std::uint64_t obytes = 0;
};

class InterfaceMib {
public:
    explicit InterfaceMib(std::string root = "/sys/class/net");

    // Absent when the folder cannot be read.
    std::optional<std::uint32_t> interfaceCount() const;
    // Absent for a row out of range or whose counters cannot be read.
    std::optional<InterfaceMibRow> row(std::uint32_t row) const;

private:
    NetworkInterfaceList names_;
};

}  // namespace platform::netconfig
