#pragma once
// The sums kept per process over a window (or, after consolidation, per application): the
// per-interval processor and memory percentages, disk rates and GPU figures added up, and how
// many processes' sums are included. A plain value.

#include <cstdint>

namespace macosnative {

struct AppConsumerAttributes {
    double cpuPercent = 0;
    double memoryPercent = 0;
    std::uint64_t diskIOBytesPerSec = 0;
    std::uint64_t networkIOBytesPerSec = 0;
    double gpuPercent0 = 0;
    double gpuPercent1 = 0;
    double gpuPercent2 = 0;
    std::uint64_t appsCount = 0;

    // All sums zero, standing for `processes` processes.
    static AppConsumerAttributes zero(std::uint64_t processes) {
        AppConsumerAttributes sums;
        sums.appsCount = processes;
        return sums;
    }

    // Adds every field of the other's, appsCount included.
    void add(const AppConsumerAttributes& other) {
        cpuPercent += other.cpuPercent;
        memoryPercent += other.memoryPercent;
        diskIOBytesPerSec += other.diskIOBytesPerSec;
        networkIOBytesPerSec += other.networkIOBytesPerSec;
        gpuPercent0 += other.gpuPercent0;
        gpuPercent1 += other.gpuPercent1;
        gpuPercent2 += other.gpuPercent2;
        appsCount += other.appsCount;
    }
};

}  // namespace macosnative
