#pragma once
// Cancels a source and returns once its cancel handler ran, so no handler of it runs any more
// and what its handlers use may go. Replaces the cancel handler; a source cancelled before is
// left alone.

#include <memory>

#include "platform/dispatch/Source.h"
#include "testing/Gate.h"

namespace platform::dispatch::testing {

inline bool cancelAndWait(const std::shared_ptr<Source>& source) {
    if (source->isCancelled())
        return true;
    auto cancelled = std::make_shared<zv::testing::Gate>();
    source->setCancelHandler([cancelled] { cancelled->Open(); });
    source->cancel();
    return cancelled->WaitOpen();
}

}  // namespace platform::dispatch::testing
