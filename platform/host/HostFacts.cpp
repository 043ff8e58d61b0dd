// Host facts read from the kernel's own sources: sysconf for processors and memory size,
// /proc/cpuinfo and /proc/meminfo, the firmware's product name and the processor's
// frequency limit under /sys, uname for the machine name, and the interface list for
// link-level addresses. Every reader answers nothing when its source does not say.
#include "platform/host/HostFacts.h"

#include "platform/host/TextFile.h"
#include "platform/procfs/KeyValueText.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

namespace platform::host {

// Takes both roots by value and moves them into the members; every reader below that opens a file
// joins its relative path to one of them.
HostFacts::HostFacts(std::filesystem::path procRoot, std::filesystem::path sysRoot)
    : m_procRoot(std::move(procRoot)), m_sysRoot(std::move(sysRoot)) {}

const HostFacts& HostFacts::system() {
    // Built on first use with the default roots and kept until exit; the language guarantees that
    // concurrent first calls initialise a local static once.
    static const HostFacts facts;
    return facts;
}

std::optional<int> HostFacts::activeCpuCount() const {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf answers -1 when it cannot say, which must not reach the caller as a count.
    if (count < 1) {
        return std::nullopt;
    }
    return static_cast<int>(count);
}

std::optional<std::string> HostFacts::cpuBrandString() const {
    const auto text = readTextFile(m_procRoot / "cpuinfo");
    if (!text) {
        return std::nullopt;
    }
    const auto value = procfs::KeyValueText(*text).value("model name");
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return std::string(*value);
}

std::optional<std::string> HostFacts::hardwareModel() const {
    // An unreadable file and one holding only blanks both fall through to uname's machine name, so
    // the caller cannot tell which source answered.
    if (const auto text = readTextFile(m_sysRoot / "class/dmi/id/product_name")) {
        const auto name = trimBlanks(*text);
        if (!name.empty()) {
            return std::string(name);
        }
    }
    return hardwareMachine();
}

std::optional<std::string> HostFacts::hardwareMachine() const {
    utsname names{};
    if (uname(&names) != 0 || names.machine[0] == '\0') {
        return std::nullopt;
    }
    return std::string(names.machine);
}

std::optional<std::uint64_t> HostFacts::cpuMaxFrequencyHz() const {
    const auto text = readTextFile(m_sysRoot / "devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    if (!text) {
        return std::nullopt;
    }
    // The kernel writes this figure in kilohertz with a line end, trimmed before parsing;
    // "3500000\n" becomes 3500000000 Hz.
    const auto kilohertz = procfs::KeyValueText::numberOf(trimBlanks(*text));
    if (!kilohertz) {
        return std::nullopt;
    }
    return *kilohertz * 1000;
}

std::optional<std::uint64_t> HostFacts::memorySizeBytes() const {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // Checked before the casts, since a -1 turned unsigned would pass for an enormous size. The
    // product is then formed in 64 bits: 4194304 pages of 4096 bytes give 17179869184.
    if (pages < 1 || pageSize < 1) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::optional<std::uint64_t> HostFacts::availableMemoryBytes() const {
    const auto text = readTextFile(m_procRoot / "meminfo");
    if (!text) {
        return std::nullopt;
    }
    const procfs::KeyValueText meminfo(*text);
    const auto free = meminfo.bytes("MemFree");
    const auto inactive = meminfo.bytes("Inactive");
    // Both figures are required; a sum with one missing would look valid but be too small.
    if (!free || !inactive) {
        return std::nullopt;
    }
    return *free + *inactive;
}

std::optional<std::array<std::uint8_t, 6>> HostFacts::linkLevelAddress(const std::string& name, std::error_code& ec) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        ec.assign(errno, std::generic_category());
        return std::nullopt;
    }
    // Cleared once the list is in hand, so an unknown interface returns nothing without an error,
    // which tells it apart from a failed query.
    ec.clear();
    // Frees the list on every way out, including the return from inside the loop; the address is
    // copied out before that.
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface may appear once per address family, and an entry may have no address at
        // all, so null is tested before the family is read. The AF_PACKET entry carries the
        // hardware address.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET || name != entry->ifa_name) {
            continue;
        }
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        // Link types with longer or shorter addresses do not fit the six-byte result and are
        // passed over.
        if (link->sll_halen != 6) {
            continue;
        }
        std::array<std::uint8_t, 6> address{};
        std::memcpy(address.data(), link->sll_addr, address.size());
        return address;
    }
    return std::nullopt;
}

}  // namespace platform::host
