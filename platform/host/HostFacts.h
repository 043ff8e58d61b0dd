// Facts about the machine that the client services library asks the system for by name on its
// own platform (processor count, model and brand, memory size and free pages, the hardware
// machine name, whether the process runs translated, link-level addresses of the network
// interfaces). Here they come from the kernel's own sources: /proc, /sys, uname, sysconf and
// the interface list.
//
//   const HostFacts& facts = HostFacts::system();
//   if (auto brand = facts.cpuBrandString()) { ... }
//
// A fact the machine does not offer is std::nullopt. The /proc and /sys roots are constructor
// arguments so tests read prepared files. Stateless apart from the roots; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace platform::host {

class HostFacts {
public:
    explicit HostFacts(std::filesystem::path procRoot = "/proc", std::filesystem::path sysRoot = "/sys");

    static const HostFacts& system();

    // Processors online now.
    std::optional<int> activeCpuCount() const;

    // The processor's marketing name ("model name" of the first processor).
    std::optional<std::string> cpuBrandString() const;

    // The machine's product name, or the hardware machine name when the firmware gives none.
    std::optional<std::string> hardwareModel() const;

    // The hardware machine name ("x86_64", "aarch64", ...).
    std::optional<std::string> hardwareMachine() const;

    // Highest processor frequency in hertz.
    std::optional<std::uint64_t> cpuMaxFrequencyHz() const;

    // Physical memory in bytes.
    std::optional<std::uint64_t> memorySizeBytes() const;

    // Memory that can be handed out without paging: free plus inactive (reclaimable) bytes.
    std::optional<std::uint64_t> availableMemoryBytes() const;

    // Whether the process runs under binary translation; never here, where there is none.
    bool processIsTranslated() const { return false; }

    // The 6-byte hardware address of the named network interface; nothing when it has none,
    // and nothing with ec set when the interface list cannot be read.
    static std::optional<std::array<std::uint8_t, 6>> linkLevelAddress(const std::string& name, std::error_code& ec);

private:
    std::filesystem::path m_procRoot;
    std::filesystem::path m_sysRoot;
};

}  // namespace platform::host
