#pragma once
// A snapshot of every readable process, or a forwarding window built from several: the records
// and the time of the latest reading. Folding a newer snapshot into a window adds one interval
// to every process present in both; new processes enter without sums.
//
//   ResourceConsumerInfo window(first, t0);
//   window.aggregate(ResourceConsumerInfo(second, t1));
//
// A window keeps at most `capacity` records: a busy machine with short-lived processes would
// otherwise grow it without bound, since exited processes keep their records until the window
// is handed out. Over the cap, records of exited processes without sums go first, then exited
// ones with sums, then live ones without sums. A plain value; one thread at a time.

#include <cstddef>
#include <vector>

#include "MacOSNative/macOS/ResourceConsumerEvents/AppConsumerInfo.h"

namespace macosnative {

class ResourceConsumerInfo {
public:
    static constexpr std::size_t kDefaultCapacity = 10'000;

    ResourceConsumerInfo(std::vector<AppConsumerInfo> consumers, double stamp);

    void aggregate(const ResourceConsumerInfo& newer, std::size_t capacity = kDefaultCapacity);

    std::vector<AppConsumerInfo> appConsumers;
    double timestamp = 0;
};

}  // namespace macosnative
