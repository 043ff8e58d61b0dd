/*
 * Builds consumer records from a short description of a process instead of from a running system.
 * infoOf and usageOf translate a FakeProcess into its identity and its usage, recordOf joins the
 * two, and summed sets the aggregated sums directly for tests that start after aggregation.
 * FakeMachine plugs the same two translations into a provider's hooks, so a snapshot reads
 * whatever the table holds at that moment.
 */
#pragma once
// Records and machines made up for the resource-consumer tests: processes with chosen readings,
// a snapshot taker over a table the test changes between snapshots, and a count of log lines.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/AppConsumerInfoProvider.h"
#include "platform/clock/ManualClock.h"

namespace macosnative::testing {

// How many of the captured lines are exactly "<level> <text>".
inline std::size_t CountLeveled(const LogCapture& log, const std::string& line) {
    const auto all = log.leveled();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
}

// Tests also fill this by position, as in {0, "/sbin/init", "root", 0, 0, 0, 0}, so the order of
// the fields matters. cpuTime, read and written are running totals: a rate comes from the
// difference between two readings.
struct FakeProcess {
    std::int32_t ppid = 1;
    std::string path = "/usr/bin/tool";
    std::string user = "root";
    std::uint64_t cpuTime = 0;
    std::uint64_t memory = 0;
    std::uint64_t read = 0;
    std::uint64_t written = 0;
};

inline ProcessInfo infoOf(std::int32_t pid, const FakeProcess& process) {
    ProcessInfo info;
    info.pid = pid;
    info.ppid = process.ppid;
    info.path = process.path;
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path becomes the
    // name.
    info.name = process.path.substr(process.path.rfind('/') + 1);
    info.userName = process.user;
    return info;
}

inline ProcessResourceUsage usageOf(const FakeProcess& process) {
    ProcessResourceUsage usage;
    usage.cpuTime = process.cpuTime;
    usage.memoryUsedBytes = process.memory;
    usage.diskReadBytes = process.read;
    usage.diskWriteBytes = process.written;
    return usage;
}

inline AppConsumerInfo recordOf(std::int32_t pid, const FakeProcess& process, double timestamp,
                                std::int64_t snapshotCount = 1) {
    return AppConsumerInfo(infoOf(pid, process), usageOf(process), snapshotCount, timestamp);
}

// A record with the given sums already in place.
inline AppConsumerInfo summed(std::int32_t pid, std::int32_t ppid, const std::string& path, double cpu, double memory,
                              std::uint64_t disk, const std::string& user = "root") {
    FakeProcess process;
    process.ppid = ppid;
    process.path = path;
    process.user = user;
    AppConsumerInfo record = recordOf(pid, process, 0);
    // One application stands behind the sums. The record's snapshot count is 1 as well, so its
    // averages equal the figures passed in.
    AppConsumerAttributes sums = AppConsumerAttributes::zero(1);
    sums.cpuPercent = cpu;
    sums.memoryPercent = memory;
    sums.diskIOBytesPerSec = disk;
    record.aggregatedAttributes = sums;
    return record;
}

// A machine whose processes the test edits between snapshots.
struct FakeMachine {
    std::map<std::int32_t, FakeProcess> processes;
    std::shared_ptr<platform::clock::ManualClock> clock = std::make_shared<platform::clock::ManualClock>();

    // The hooks capture this machine by pointer, so it must outlive the provider and must not be
    // moved. The clock is shared: advancing it in the test advances the provider's time too.
    AppConsumerInfoProvider taker() {
        AppConsumerInfoProvider provider;
        provider.processList = [this] {
            std::vector<std::int32_t> pids;
            for (const auto& [pid, process] : processes) {
                pids.push_back(pid);
            }
            return pids;
        };
        provider.processInfoType = [this](std::int32_t pid) -> std::optional<ProcessInfo> {
            const auto found = processes.find(pid);
            // A pid gone from the table reads like a process that exited after it was listed.
            if (found == processes.end()) {
                return std::nullopt;
            }
            return infoOf(pid, found->second);
        };
        provider.resourceUsageType = [this](std::int32_t pid) -> std::optional<ProcessResourceUsage> {
            const auto found = processes.find(pid);
            if (found == processes.end()) {
                return std::nullopt;
            }
            return usageOf(found->second);
        };
        provider.clock = clock;
        return provider;
    }
};

}  // namespace macosnative::testing
