/*
 * Wires a snapshot's sources to a procfs root and builds the records from them. The three
 * functions made by reading share one SnapshotReadings: processList clears and refills it, and the
 * identity and usage functions then take their data from it. processList must therefore run first
 * in each snapshot, as snapshot does. Copies of a provider share the same readings.
 */
#include "MacOSNative/macOS/ResourceConsumerEvents/AppConsumerInfoProvider.h"

#include <unistd.h>

#include <chrono>
#include <unordered_map>

#include "MacOSNative/macOS/Common/Logger.h"
#include "platform/processlist/ProcessList.h"
#include "platform/procstat/ProcessSampleReader.h"

namespace macosnative {
namespace {

// What one snapshot reads once: the user names, each process's "status" and "stat" while
// listing it, and the processor count.
struct SnapshotReadings {
    UserNameCache names;
    std::unordered_map<std::int32_t, platform::procstat::ProcessStatus> statuses;
    std::unordered_map<std::int32_t, platform::procstat::ProcessStat> stats;
    std::uint32_t processors = 0;

    // The pointer is null for a process without a stored reading, and otherwise holds only until
    // the next listing clears the maps.
    const platform::procstat::ProcessStatus* statusOf(std::int32_t pid) const { return find(statuses, pid); }
    const platform::procstat::ProcessStat* statOf(std::int32_t pid) const { return find(stats, pid); }

private:
    template <typename Reading>
    static const Reading* find(const std::unordered_map<std::int32_t, Reading>& readings, std::int32_t pid) {
        const auto found = readings.find(pid);
        return found == readings.end() ? nullptr : &found->second;
    }
};

}  // namespace

double secondsSince1970(const platform::clock::Clock& clock) {
    return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
}

AppConsumerInfoProvider AppConsumerInfoProvider::reading(const std::filesystem::path& procRoot,
                                                         std::shared_ptr<platform::clock::Clock> clock) {
    auto reader = std::make_shared<platform::procstat::ProcessSampleReader>(procRoot);
    AppConsumerInfoProvider provider;
    auto readings = std::make_shared<SnapshotReadings>();
    // Kernel threads run no program: they are not listed, so no snapshot logs them as unreadable.
    provider.processList = [list = platform::processlist::ProcessList(procRoot), reader, readings] {
        // Process ids are reused, so readings left from an earlier snapshot could describe a
        // different process.
        readings->names.clear();
        readings->statuses.clear();
        readings->stats.clear();
        readings->processors = platform::procstat::ProcessSampleReader::activeProcessorCount();
        // A failed listing counts as an empty one, which makes snapshot return nothing.
        std::vector<std::int32_t> pids = list.allProcessIds().value_or(std::vector<std::int32_t>{});
        std::erase_if(pids, [&](std::int32_t pid) {
            const auto stat = reader->stat(pid);
            // Only a process known to be a kernel thread is dropped. One whose stat could not be
            // read stays listed, and ProcessInfo::initWith tries to read it again.
            if (stat && stat->kernelThread) {
                return true;
            }
            if (stat) {
                readings->stats.insert_or_assign(pid, *stat);
            }
            if (const auto status = reader->status(pid)) {
                readings->statuses.insert_or_assign(pid, *status);
            }
            return false;
        });
        return pids;
    };
    provider.processInfoType = [reader, readings](std::int32_t pid) {
        const auto* status = readings->statusOf(pid);
        // A null identity or stat tells initWith to read that part itself.
        return ProcessInfo::initWith(pid, *reader, &readings->names, status ? &status->identity : nullptr,
                                     readings->statOf(pid));
    };
    provider.resourceUsageType = [reader, readings](std::int32_t pid) {
        return ProcessResourceUsage::initWith(pid, *reader, readings->statusOf(pid), readings->processors,
                                              readings->statOf(pid));
    };
    provider.clock = std::move(clock);
    return provider;
}

std::optional<std::vector<AppConsumerInfo>> AppConsumerInfoProvider::snapshot(std::int64_t snapshotCount) const {
    std::vector<AppConsumerInfo> records;
    for (const std::int32_t pid : processList()) {
        std::optional<ProcessInfo> info = processInfoType(pid);
        std::optional<ProcessResourceUsage> usage;
        if (info) {
            // Usage is asked for only once the identity is known, so a process that fails there
            // costs no second read.
            usage = resourceUsageType(pid);
        }
        if (!info || !usage) {
            // Unprivileged callers are expected to be refused some processes, so only root logs
            // the skip. Either way the loop goes on, and one unreadable process does not spoil the
            // snapshot.
            if (::geteuid() == 0) {
                Logger::logError("Could not initialize AppConsumerInfo for pid: %d", pid);
            }
            continue;
        }
        // The clock is read for each record, so the interval aggregate computes is that of the
        // process itself rather than of the whole listing.
        records.emplace_back(*info, *usage, snapshotCount, secondsSince1970(*clock));
    }
    if (records.empty()) {
        return std::nullopt;
    }
    return records;
}

}  // namespace macosnative
