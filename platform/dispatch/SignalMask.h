#pragma once
// Starts threads with every signal blocked, so that process signals go only to threads that
// take them on purpose (signal sources read them through a descriptor instead).
//
//   std::optional<std::thread> t = startThreadWithSignalsBlocked([] { ... });
//   if (!t) ...  // the system would not start one (out of threads or memory)

#include <csignal>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace platform::dispatch {

// Blocks every signal in the calling thread for its lifetime, then restores the old mask.
class AllSignalsBlocked {
public:
    AllSignalsBlocked();
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;
    ~AllSignalsBlocked();

private:
    sigset_t saved_;
};

// A new thread inherits its creator's mask, so it starts with every signal blocked. Nothing when
// the thread could not be started; the failure stays here instead of escaping as an exception.
template <typename F>
std::optional<std::thread> startThreadWithSignalsBlocked(F&& body) {
    AllSignalsBlocked blocked;
    try {
        return std::thread(std::forward<F>(body));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace platform::dispatch
