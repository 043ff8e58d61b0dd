#pragma once
// The record of one process over a forwarding window: who it is, its latest cumulative readings,
// and the running sums of its per-interval processor, memory and disk figures. Snapshots make
// records; a window folds each newer record of a process into its older one (aggregate), and
// consolidation folds whole processes into one application (merge).
//
//   AppConsumerInfo older = ..., newer = ...;         // the same process, two snapshots
//   older.aggregate(newer);                           // one interval's figures added
//   if (auto averages = older.averagedAttributes()) ... averages->cpuPercent ...
//
// Two records are equal when pid, ppid and the path (compared without regard to case) match;
// the hash folds the path's case too, so equal records always meet in a set. A plain copyable
// value; one thread at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "MacOSNative/macOS/ResourceConsumerEvents/AppConsumerAttributes.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ProcessInfo.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ProcessResourceUsage.h"

namespace macosnative {

class AppConsumerInfo {
public:
    AppConsumerInfo(const ProcessInfo& info, const ProcessResourceUsage& usage, std::int64_t snapshotCount,
                    double timestamp);

    // The first path component, from the root, that ends in ".app"; else the last component.
    static std::string packageNameOf(const std::string& path);
    // Logs the record's identity at level 2.
    static void logInfo(const AppConsumerInfo& record);

    void aggregate(const AppConsumerInfo& newer);
    void merge(const AppConsumerInfo& other);
    std::optional<AppConsumerAttributes> averagedAttributes() const;
    bool hasAttributesGreater(const AppConsumerInfo& other) const;

    bool operator==(const AppConsumerInfo& other) const;
    std::size_t hash() const;

    std::int64_t pid = 0;
    std::int64_t ppid = 0;
    std::string path;
    std::string packageName;
    std::string processName;
    std::string user;
    // From ProcessInfo: its children are applications of their own (ProcessTree).
    bool isServiceManager = false;
    std::int64_t snapshotCount = 0;
    std::uint64_t cpuTime = 0;
    std::uint64_t memoryUsedBytes = 0;
    std::uint64_t diskReadBytes = 0;
    std::uint64_t diskWriteBytes = 0;
    std::uint64_t networkTransferBytes = 0;
    float gpuPercent0 = 0;
    float gpuPercent1 = 0;
    float gpuPercent2 = 0;
    std::optional<AppConsumerAttributes> aggregatedAttributes;
    double timestamp = 0;
};

struct AppConsumerInfoHash {
    std::size_t operator()(const AppConsumerInfo& record) const { return record.hash(); }
};

// Physical memory in bytes, read once.
double physicalMemoryBytes();

}  // namespace macosnative
