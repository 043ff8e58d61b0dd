#pragma once
// A source that fires when a caller merges a value into it: the way to wake a handler on a
// queue from any thread, with the wake-ups coalesced.
//
// An adding source sums the merged values, an OR-ing source ORs them; merging 0 does nothing.
// data() is the sum (or union) the invocation stands for.
//
//   auto stop = DataSource::createOr(mainQueue());
//   stop->setEventHandler([] { RunLoop::main().stop(); });
//   stop->resume();
//   ...
//   stop->merge(1);  // from any thread
//
// Rules shared by all sources: Source.h.

#include <cstdint>

#include "platform/dispatch/Source.h"

namespace platform::dispatch {

class DataSource final : public Source {
    struct Key {};

public:
    static std::shared_ptr<DataSource> createAdd(std::shared_ptr<Queue> queue);
    static std::shared_ptr<DataSource> createOr(std::shared_ptr<Queue> queue);

    DataSource(Key, Merge merge, std::shared_ptr<Queue> queue) : Source(std::move(queue)), merge_(merge) {}

    void merge(std::uintptr_t value) {
        if (value != 0)
            signal(value, merge_);
    }

private:
    const Merge merge_;
};

}  // namespace platform::dispatch
