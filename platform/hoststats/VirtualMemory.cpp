// Kernel memory figures, read into stack buffers and mapped to the platform's statistics.
#include "platform/hoststats/VirtualMemory.h"

#include <unistd.h>

#include "platform/hoststats/ProcText.h"

namespace platform::hoststats {
namespace {

constexpr std::size_t kMeminfoBytes = 8192;
constexpr std::size_t kVmstatBytes = 16384;

// A meminfo figure in bytes ("Key:   123 kB"); absent when the line is missing.
std::optional<std::int64_t> kilobytes(std::string_view text, std::string_view key) {
    const auto value = fieldAfter(text, key);
    if (!value) {
        return std::nullopt;
    }
    return *value * 1024;
}

}  // namespace

VirtualMemory::VirtualMemory(std::string root, std::int64_t pageSize)
    : m_meminfoPath(root + "/proc/meminfo"),
      m_vmstatPath(root + "/proc/vmstat"),
      m_pageSize(pageSize > 0 ? pageSize : static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE))) {}

std::optional<VirtualMemoryFigures> VirtualMemory::read() const {
    char meminfoBuffer[kMeminfoBytes];
    char vmstatBuffer[kVmstatBytes];
    const std::string_view meminfo = readProcText(m_meminfoPath.c_str(), meminfoBuffer, sizeof meminfoBuffer);
    const std::string_view vmstat = readProcText(m_vmstatPath.c_str(), vmstatBuffer, sizeof vmstatBuffer);
    const auto free = kilobytes(meminfo, "MemFree:");
    const auto active = kilobytes(meminfo, "Active:");
    const auto inactive = kilobytes(meminfo, "Inactive:");
    const auto activeFile = kilobytes(meminfo, "Active(file):");
    const auto inactiveFile = kilobytes(meminfo, "Inactive(file):");
    const auto activeAnon = kilobytes(meminfo, "Active(anon):");
    const auto inactiveAnon = kilobytes(meminfo, "Inactive(anon):");
    const auto faults = fieldAfter(vmstat, "pgfault ");
    if (!free || !active || !inactive || !activeFile || !inactiveFile || !activeAnon || !inactiveAnon || !faults) {
        return std::nullopt;
    }
    const auto optional = [&](std::string_view key) { return kilobytes(meminfo, key).value_or(0); };
    const auto counter = [&](std::string_view key) { return fieldAfter(vmstat, key).value_or(0); };
    const std::int64_t page = m_pageSize;
    VirtualMemoryFigures figures;
    figures.free_count = *free / page;
    figures.active_count = *active / page;
    figures.inactive_count = *inactive / page;
    figures.wire_count =
        (optional("Unevictable:") + optional("KernelStack:") + optional("PageTables:") + optional("SUnreclaim:")) /
        page;
    figures.external_page_count = (*activeFile + *inactiveFile) / page;
    figures.internal_page_count = (*activeAnon + *inactiveAnon) / page;
    figures.compressor_page_count = optional("Zswap:") / page;
    figures.total_uncompressed_pages_in_compressor = optional("Zswapped:") / page;
    figures.faults = *faults;
    figures.reactivations = counter("pgactivate ");
    figures.decompressions = counter("zswpin ");
    figures.compressions = counter("zswpout ");
    figures.pageins = counter("pgpgin ");
    figures.pageouts = counter("pgpgout ");
    figures.swapins = counter("pswpin ");
    figures.swapouts = counter("pswpout ");
    return figures;
}

std::optional<SwapUsage> VirtualMemory::swapUsage() const {
    char buffer[kMeminfoBytes];
    const std::string_view meminfo = readProcText(m_meminfoPath.c_str(), buffer, sizeof buffer);
    const auto total = kilobytes(meminfo, "SwapTotal:");
    const auto free = kilobytes(meminfo, "SwapFree:");
    if (!total || !free) {
        return std::nullopt;
    }
    return SwapUsage{*total, *total - *free, m_pageSize};
}

std::optional<std::int64_t> VirtualMemory::memorySize() const {
    char buffer[kMeminfoBytes];
    return kilobytes(readProcText(m_meminfoPath.c_str(), buffer, sizeof buffer), "MemTotal:");
}

}  // namespace platform::hoststats
