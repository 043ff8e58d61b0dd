// How much memory the running process uses, as the kernel accounts for it, in pages of the
// system's page size: the whole address space, what of it is resident, what of that is shared
// with other processes, the program's text, the libraries' part, data and stack, and pages
// written but not yet stored. Kernels that no longer keep the last-but-two and the last field
// report 0 for them.
//
//   if (auto usage = platform::host::processMemoryUsage()) {
//       Log("resident %llu pages\n", (unsigned long long)usage->residentPages);
//   }
//
// Nothing when the record cannot be read or does not hold all seven numbers. The /proc root is
// an argument so tests read a prepared record. Stateless; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform::host {

struct ProcessMemory {
    std::uint64_t sizePages = 0;
    std::uint64_t residentPages = 0;
    std::uint64_t sharedPages = 0;
    std::uint64_t textPages = 0;
    std::uint64_t libraryPages = 0;
    std::uint64_t dataPages = 0;
    std::uint64_t dirtyPages = 0;
};

std::optional<ProcessMemory> processMemoryUsage(const std::filesystem::path& procRoot = "/proc");

}  // namespace platform::host
