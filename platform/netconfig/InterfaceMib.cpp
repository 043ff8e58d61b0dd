/*
 * Serves numbered interface rows from the kernel's folder. Both the count and each row list the
 * folder anew, so a row number may mean another interface once one has come or gone between two
 * calls.
 */
#include "platform/netconfig/InterfaceMib.h"

#include <filesystem>
#include <fstream>

namespace platform::netconfig {
namespace {

std::optional<long long> readNumber(const std::filesystem::path& path) {
    std::ifstream in(path);
    long long value = 0;
    if (!(in >> value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

InterfaceMib::InterfaceMib(std::string root) : names_(std::move(root), true) {}

std::optional<std::uint32_t> InterfaceMib::interfaceCount() const {
    std::error_code failed;
    // allNames gives an empty list for an unreadable folder too, so this test is what tells "no
    // interfaces" from "cannot be read".
    if (!std::filesystem::is_directory(names_.root(), failed)) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(names_.allNames().size());
}

std::optional<InterfaceMibRow> InterfaceMib::row(std::uint32_t row) const {
    const auto names = names_.allNames();
    // Rows start at 1, so row 1 is names[0] and row 0 must be refused before the subtraction below
    // wraps around.
    if (row == 0 || row > names.size()) {
        return std::nullopt;
    }
    const std::string& name = names[row - 1].first;
    const std::filesystem::path folder = std::filesystem::path(names_.root()) / name;
    const auto received = readNumber(folder / "statistics" / "rx_bytes");
    const auto sent = readNumber(folder / "statistics" / "tx_bytes");
    if (!received || !sent || *received < 0 || *sent < 0) {
        return std::nullopt;
    }
    InterfaceMibRow data;
    data.name = name;
    data.ibytes = static_cast<std::uint64_t>(*received);
    data.obytes = static_cast<std::uint64_t>(*sent);
    // The kernel gives megabits per second, or -1 / a read error when it does not know.
    if (const auto megabits = readNumber(folder / "speed"); megabits && *megabits > 0) {
        // A speed of 1000 becomes 1,000,000,000 bits per second; otherwise the field keeps its
        // default 0.
        data.baudrate = static_cast<std::uint64_t>(*megabits) * 1000000ULL;
    }
    return data;
}

}  // namespace platform::netconfig
