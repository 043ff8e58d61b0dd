// sysfs keeps the interface's own flags without the running bit, which the kernel derives from
// the operational state.
#include "platform/hoststats/InterfaceList.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace platform::hoststats {
namespace {

// A file that opens but holds nothing fails in getline and is absent too; a file holding just a
// newline gives an empty string.
std::optional<std::string> firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    return line;
}

// The whole line has to be the number: "12" is accepted, "12 kB" is absent because parsing stops
// at 2 of 5 characters. Base 16 also takes the "0x" prefix that sysfs writes in its flags. stoull
// throws on text without digits and on overflow, and both become absent.
std::optional<std::uint64_t> numberIn(const std::filesystem::path& file, int base = 10) {
    const auto line = firstLine(file);
    if (!line || line->empty()) {
        return std::nullopt;
    }
    try {
        std::size_t used = 0;
        const auto value = std::stoull(*line, &used, base);
        return used == line->size() ? std::optional<std::uint64_t>(value) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Turns "00:1a:2b" into bytes by reading pairs at offsets 0, 3 and 6, stepping over the
// separators. An interface without an address, or with a stated length of 0, gives an empty
// vector.
std::vector<std::uint8_t> hardwareAddress(const std::filesystem::path& folder) {
    std::vector<std::uint8_t> bytes;
    const auto text = firstLine(folder / "address");
    const auto length = numberIn(folder / "addr_len");
    if (!text || !length || *length == 0) {
        return bytes;
    }
    for (std::size_t at = 0; at + 2 <= text->size(); at += 3) {
        const std::string pair = text->substr(at, 2);
        // Checked before stoul, which would otherwise throw on a non-hexadecimal pair.
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
            !std::isxdigit(static_cast<unsigned char>(pair[1]))) {
            return {};
        }
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    }
    // A text that disagrees with addr_len is dropped whole, so callers get a complete address or
    // none.
    return bytes.size() == *length ? bytes : std::vector<std::uint8_t>{};
}

}  // namespace

InterfaceList::InterfaceList(std::string root)
    : m_netFolder((std::filesystem::path(root) / "sys/class/net").string()) {}

std::optional<std::vector<InterfaceAddress>> InterfaceList::read() const {
    std::error_code error;
    std::filesystem::directory_iterator it(m_netFolder, error);
    if (error) {
        return std::nullopt;
    }
    std::vector<std::pair<std::uint64_t, InterfaceAddress>> found;
    for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(error)) {
        if (error) {
            return std::nullopt;
        }
        const auto folder = it->path();
        InterfaceAddress entry;
        entry.name = folder.filename().string();
        const auto flags = numberIn(folder / "flags", 16).value_or(0);
        // Other kernel bits are masked off: 0x1003 leaves 0x1. An unreadable flags file counts as
        // no flags.
        entry.flags = static_cast<std::uint32_t>(flags & (kInterfaceUp | kInterfaceLoopback));
        const auto state = firstLine(folder / "operstate").value_or("");
        // Loopback and some virtual drivers report "unknown" even while working, so the carrier
        // decides for them. A carrier file that cannot be read compares unequal to 1 and leaves
        // the bit clear.
        if (state == "up" || (state == "unknown" && numberIn(folder / "carrier") == 1u)) {
            entry.flags |= kInterfaceRunning;
        }
        entry.address = hardwareAddress(folder);
        const auto in = numberIn(folder / "statistics/rx_errors");
        const auto out = numberIn(folder / "statistics/tx_errors");
        // Both counters must be readable; with one missing, the other is still stored but hasData
        // stays false.
        entry.hasData = in && out;
        entry.inErrors = static_cast<std::uint32_t>(in.value_or(0));
        entry.outErrors = static_cast<std::uint32_t>(out.value_or(0));
        // An interface without a readable index gets the largest key and so sorts last.
        found.emplace_back(numberIn(folder / "ifindex").value_or(UINT64_MAX), std::move(entry));
    }
    // Directory order is arbitrary, hence the sort; being stable, it keeps entries with equal keys
    // in the order they were found.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<InterfaceAddress> list;
    for (auto& [index, entry] : found) {
        list.push_back(std::move(entry));
    }
    return list;
}

std::optional<std::string> linkAddressText(const InterfaceAddress& entry) {
    if (entry.family != kLinkFamily || entry.address.empty()) {
        return std::nullopt;
    }
    std::string text;
    for (const auto byte : entry.address) {
        // Two digits and the terminator need three characters, so a byte fits.
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        // The colon goes before each byte but the first: {0x00, 0x1a} gives "00:1a".
        text += (text.empty() ? "" : ":") + std::string(pair);
    }
    return text;
}

}  // namespace platform::hoststats
