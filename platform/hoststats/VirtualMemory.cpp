// Kernel memory figures, read into stack buffers and mapped to the platform's statistics.
#include "platform/hoststats/VirtualMemory.h"

#include <unistd.h>

#include <string_view>

#include "platform/hoststats/ProcText.h"
#include "platform/procfs/KeyValueText.h"

namespace platform::hoststats {
namespace {

// Upper limits on how much of each file is read. A key lying beyond them would look missing, so
// the sizes must exceed the files; they are also stack space in the methods below.
constexpr std::size_t kMeminfoBytes = 8192;
constexpr std::size_t kVmstatBytes = 16384;

// A meminfo figure in bytes ("Key:   123 kB"); absent when the line is missing.
std::optional<std::int64_t> bytes(const procfs::KeyValueText& meminfo, std::string_view name) {
    return asFigure(meminfo.bytes(name));
}

// A vmstat counter ("pgfault 123"); absent when the line is missing.
std::optional<std::int64_t> counter(const procfs::KeyValueText& vmstat, std::string_view name) {
    return asFigure(vmstat.number(name));
}

}  // namespace

// A negative page size is treated like 0 and replaced by the system's. The value has to be
// positive because read() divides by it.
VirtualMemory::VirtualMemory(std::string root, std::int64_t pageSize)
    : m_meminfoPath(root + "/proc/meminfo"),
      m_vmstatPath(root + "/proc/vmstat"),
      m_pageSize(pageSize > 0 ? pageSize : static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE))) {}

// An unreadable file arrives as empty text, so its required figures are missing and the check
// below returns absent. One such failure discards the figures from both files.
std::optional<VirtualMemoryFigures> VirtualMemory::read() const {
    char meminfoBuffer[kMeminfoBytes];
    char vmstatBuffer[kVmstatBytes];
    const procfs::KeyValueText meminfo(readProcText(m_meminfoPath.c_str(), meminfoBuffer, sizeof meminfoBuffer));
    const procfs::KeyValueText vmstat(readProcText(m_vmstatPath.c_str(), vmstatBuffer, sizeof vmstatBuffer),
                                      procfs::KeyValueText::Separator::kBlank);
    const auto free = bytes(meminfo, "MemFree");
    const auto active = bytes(meminfo, "Active");
    const auto inactive = bytes(meminfo, "Inactive");
    const auto activeFile = bytes(meminfo, "Active(file)");
    const auto inactiveFile = bytes(meminfo, "Inactive(file)");
    const auto activeAnon = bytes(meminfo, "Active(anon)");
    const auto inactiveAnon = bytes(meminfo, "Inactive(anon)");
    const auto faults = counter(vmstat, "pgfault");
    if (!free || !active || !inactive || !activeFile || !inactiveFile || !activeAnon || !inactiveAnon || !faults) {
        return std::nullopt;
    }
    // These two stand for figures that depend on the kernel's configuration or version, such as
    // the zswap ones, where a missing line means 0 instead of a failed read.
    const auto optional = [&](std::string_view name) { return bytes(meminfo, name).value_or(0); };
    const auto event = [&](std::string_view name) { return counter(vmstat, name).value_or(0); };
    const std::int64_t page = m_pageSize;
    VirtualMemoryFigures figures;
    // Division drops a partial page: 10 kB with 4096-byte pages is 10240 / 4096 = 2.
    figures.free_count = *free / page;
    figures.active_count = *active / page;
    figures.inactive_count = *inactive / page;
    // Bytes are added before dividing, so the remainders count together: 6 kB and 6 kB make 3
    // pages of 4 kB, while dividing each first would give 2.
    figures.wire_count =
        (optional("Unevictable") + optional("KernelStack") + optional("PageTables") + optional("SUnreclaim")) / page;
    figures.external_page_count = (*activeFile + *inactiveFile) / page;
    figures.internal_page_count = (*activeAnon + *inactiveAnon) / page;
    figures.compressor_page_count = optional("Zswap") / page;
    figures.total_uncompressed_pages_in_compressor = optional("Zswapped") / page;
    // From here on the values are running event counts, copied without dividing by the page size.
    figures.faults = *faults;
    figures.reactivations = event("pgactivate");
    figures.decompressions = event("zswpin");
    figures.compressions = event("zswpout");
    figures.pageins = event("pgpgin");
    figures.pageouts = event("pgpgout");
    figures.swapins = event("pswpin");
    figures.swapouts = event("pswpout");
    return figures;
}

// A machine without swap reports both lines as 0 and gets a present result of zeros; absent means
// that a line could not be read. With a total of 2048 kB and 512 kB free, used is 1536 kB, in
// bytes.
std::optional<SwapUsage> VirtualMemory::swapUsage() const {
    char buffer[kMeminfoBytes];
    const procfs::KeyValueText meminfo(readProcText(m_meminfoPath.c_str(), buffer, sizeof buffer));
    const auto total = bytes(meminfo, "SwapTotal");
    const auto free = bytes(meminfo, "SwapFree");
    if (!total || !free) {
        return std::nullopt;
    }
    return SwapUsage{*total, *total - *free, m_pageSize};
}

// Reads the file afresh and returns bytes, unlike read(), whose memory figures are pages.
std::optional<std::int64_t> VirtualMemory::memorySize() const {
    char buffer[kMeminfoBytes];
    return bytes(procfs::KeyValueText(readProcText(m_meminfoPath.c_str(), buffer, sizeof buffer)), "MemTotal");
}

}  // namespace platform::hoststats
