#pragma once
// The host's virtual-memory statistics in the platform's terms, from the kernel's "proc/meminfo"
// and "proc/vmstat" and the page size. Page counts are bytes / page size:
//   free = MemFree; active = Active; inactive = Inactive; speculative, throttled, purgeable = 0
//   (no such states here); wired = Unevictable + KernelStack + PageTables + SUnreclaim (memory
//   that cannot be paged out); compressor = Zswap (the compressed pool, 0 without zswap),
//   uncompressed-in-compressor = Zswapped; external = Active(file) + Inactive(file) (file-backed);
//   internal = Active(anon) + Inactive(anon).
// Event counters from vmstat: faults = pgfault, pageins = pgpgin, pageouts = pgpgout, swapins =
// pswpin, swapouts = pswpout, reactivations = pgactivate, compressions = zswpout, decompressions =
// zswpin; cow_faults, zero_fill_count and purges have no counter here and are 0.
// Swap: total = SwapTotal, used = SwapTotal - SwapFree (bytes); memory size = MemTotal (bytes).
//
//   VirtualMemory memory;                    // or VirtualMemory(fixtureRoot, 16384) in a test
//   if (auto figures = memory.read()) use(figures->active_count * figures->page_size);
//
// The root folder and the page size are constructor arguments. A read allocates nothing.
#include <cstdint>
#include <optional>
#include <string>

namespace platform::hoststats {

struct VirtualMemoryFigures {
    std::int64_t free_count = 0;
    std::int64_t active_count = 0;
    std::int64_t inactive_count = 0;
    std::int64_t speculative_count = 0;
    std::int64_t throttled_count = 0;
    std::int64_t wire_count = 0;
    std::int64_t purgeable_count = 0;
    std::int64_t external_page_count = 0;
    std::int64_t internal_page_count = 0;
    std::int64_t compressor_page_count = 0;
    std::int64_t total_uncompressed_pages_in_compressor = 0;
    std::int64_t faults = 0;
    std::int64_t cow_faults = 0;
    std::int64_t zero_fill_count = 0;
    std::int64_t reactivations = 0;
    std::int64_t purges = 0;
    std::int64_t decompressions = 0;
    std::int64_t compressions = 0;
    std::int64_t pageins = 0;
    std::int64_t pageouts = 0;
    std::int64_t swapins = 0;
    std::int64_t swapouts = 0;
};

struct SwapUsage {
    std::int64_t total = 0;
    std::int64_t used = 0;
    std::int64_t page_size = 0;
};

class VirtualMemory {
public:
    // A page size of 0 asks the system for its own.
    explicit VirtualMemory(std::string root = "/", std::int64_t pageSize = 0);

    // Absent when a file cannot be read or lacks one of the figures every kernel reports.
    std::optional<VirtualMemoryFigures> read() const;
    std::optional<SwapUsage> swapUsage() const;
    // Physical memory in bytes.
    std::optional<std::int64_t> memorySize() const;
    std::int64_t pageSize() const { return m_pageSize; }

private:
    std::string m_meminfoPath;
    std::string m_vmstatPath;
    std::int64_t m_pageSize;
};

}  // namespace platform::hoststats
