/*
 * Turns one reading of a process's counters into usage figures. The reading comes first and the
 * processor count second; if either fails, the result is empty and no partly filled value leaves
 * the function.
 */
#include "MacOSNative/macOS/ResourceConsumerEvents/ProcessResourceUsage.h"

#include <unistd.h>

#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {

std::optional<ProcessResourceUsage> ProcessResourceUsage::initWith(
    std::int32_t pid, const platform::procstat::ProcessSampleReader& reader,
    const platform::procstat::ProcessStatus* known, std::uint32_t activeProcessors,
    const platform::procstat::ProcessStat* knownStat) {
    const auto used = reader.usage(pid, nullptr, known, knownStat);
    if (!used) {
        // Unprivileged, other users' processes are unreadable by design; only root hears of it.
        if (::geteuid() == 0) {
            Logger::logError("Could not get resource usage for pid: %d", pid);
        }
        return std::nullopt;
    }
    // A caller's count of 0 means it has none, so it is read here. If that also gives 0 the
    // function stops, since the count is the divisor below.
    const std::uint32_t processors =
        activeProcessors != 0 ? activeProcessors : platform::procstat::ProcessSampleReader::activeProcessorCount();
    if (processors == 0) {
        Logger::logError("Invalid processor count. Could not get resource usage for pid: %d", pid);
        return std::nullopt;
    }
    ProcessResourceUsage usage;
    // Integer division drops the remainder: 8,000,000,000 ns on 4 processors gives 2,000,000,000.
    usage.cpuTime = used->cpuTimeNs / processors;
    usage.memoryUsedBytes = used->residentBytes;
    usage.diskReadBytes = used->readBytes;
    usage.diskWriteBytes = used->writtenBytes;
    usage.gpuPercent = 0;
    return usage;
}

}  // namespace macosnative
