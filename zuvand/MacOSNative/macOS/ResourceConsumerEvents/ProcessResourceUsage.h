#pragma once
// What one process has used since it started: processor time as a share of the whole machine,
// its memory footprint and its storage bytes. The raw material of the resource-consumer
// snapshot, which samples every process and sums the differences per window.
//
//   platform::procstat::ProcessSampleReader reader;
//   if (auto used = ProcessResourceUsage::initWith(pid, reader)) ... used->cpuTime ...
//
// A process that cannot be read yields nothing (the snapshot skips it). The timebase here is
// 1/1: the reader gives nanoseconds already. A plain value; any thread.

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/procstat/ProcessSampleReader.h"

namespace macosnative {

struct ProcessResourceUsage {
    // Processor time (user plus system) in nanoseconds, divided by the active processor count.
    std::uint64_t cpuTime = 0;
    // The resident set stands in for the footprint.
    std::uint64_t memoryUsedBytes = 0;
    std::uint64_t diskReadBytes = 0;
    std::uint64_t diskWriteBytes = 0;
    float gpuPercent = 0;

    // A snapshot passes what it read of the process already (`known`, its "status";
    // `knownStat`, its "stat") and the processor count it read once for all processes (0: read
    // it here).
    static std::optional<ProcessResourceUsage> initWith(std::int32_t pid,
                                                        const platform::procstat::ProcessSampleReader& reader,
                                                        const platform::procstat::ProcessStatus* known = nullptr,
                                                        std::uint32_t activeProcessors = 0,
                                                        const platform::procstat::ProcessStat* knownStat = nullptr);
};

// How the snapshot makes a usage value for a process id, so another source can stand in.
using IProcessResourceUsage = std::function<std::optional<ProcessResourceUsage>(std::int32_t pid)>;

}  // namespace macosnative
