/*
 * Runs a source's work when asked, unless the source was invalidated or was given an empty
 * function.
 */
#include "platform/netconfig/RunLoopSource.h"

namespace platform::netconfig {

RunLoopSource::RunLoopSource(int descriptor, std::function<void()> perform)
    : descriptor_(descriptor), perform_(std::move(perform)) {}

void RunLoopSource::perform() const {
    if (valid_ && perform_) {
        perform_();
    }
}

}  // namespace platform::netconfig
