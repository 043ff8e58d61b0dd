/*
 * Waits with poll on the descriptors of its sources plus an eventfd of its own, and runs the work
 * of the ready ones on the thread that called runUntil. The mutex guards the source list and the
 * stop flag; addSource, removeSource and stop change them under it and then write to the eventfd,
 * so a waiting poll returns and looks at the new state.
 */
#include "platform/netconfig/StoreRunLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace platform::netconfig {

// Non-blocking, so that the read loop in runUntil ends once the counter is empty. Wakes add up in
// the counter, and one read clears them together.
StoreRunLoop::StoreRunLoop() : wakeDescriptor_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StoreRunLoop::~StoreRunLoop() {
    if (wakeDescriptor_ >= 0) {
        ::close(wakeDescriptor_);
    }
}

std::shared_ptr<StoreRunLoop> StoreRunLoop::current() {
    // The shared pointer lets another thread hold on to the loop and still call stop() after this
    // thread has ended.
    thread_local const std::shared_ptr<StoreRunLoop> loop = std::make_shared<StoreRunLoop>();
    return loop;
}

void StoreRunLoop::wake() {
    const std::uint64_t one = 1;
    if (wakeDescriptor_ >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(wakeDescriptor_, &one, sizeof one);
    }
}

void StoreRunLoop::addSource(const std::shared_ptr<RunLoopSource>& source) {
    {
        std::lock_guard lock(mutex_);
        // A null or already listed source changes nothing, so it returns without a wake.
        if (!source || std::find(sources_.begin(), sources_.end(), source) != sources_.end()) {
            return;
        }
        sources_.push_back(source);
    }
    wake();
}

void StoreRunLoop::removeSource(const std::shared_ptr<RunLoopSource>& source) {
    {
        std::lock_guard lock(mutex_);
        sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
    }
    wake();
}

bool StoreRunLoop::containsSource(const std::shared_ptr<RunLoopSource>& source) const {
    std::lock_guard lock(mutex_);
    return std::find(sources_.begin(), sources_.end(), source) != sources_.end();
}

void StoreRunLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        // The flag stays set until runUntil takes it, so several stops made before that end one
        // slice between them.
        stopRequested_ = true;
    }
    wake();
}

bool StoreRunLoop::runUntil(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        std::vector<std::shared_ptr<RunLoopSource>> waiting;
        {
            std::lock_guard lock(mutex_);
            // Tested before the sources, so a pending stop answers true even for an empty loop.
            if (stopRequested_) {
                stopRequested_ = false;
                return true;
            }
            for (const auto& source : sources_) {
                if (source->valid()) {
                    // Copying the shared pointers keeps the sources alive while poll runs without
                    // the lock, which other threads need to add, remove or stop.
                    waiting.push_back(source);
                }
            }
        }
        if (waiting.empty() || wakeDescriptor_ < 0) {
            return false;
        }
        std::vector<pollfd> descriptors;
        descriptors.push_back({wakeDescriptor_, POLLIN, 0});
        for (const auto& source : waiting) {
            descriptors.push_back({source->descriptor(), POLLIN, 0});
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast drops part milliseconds, so one is added to keep poll from ending early: 0.4 ms
        // left becomes 0, then 1. A deadline 5 ms past gives -4, clamped to 0. Waits over a day
        // are cut to 86,400,000 ms, which fits an int, and the outer loop polls again.
        const int timeout = static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 24LL * 3600 * 1000));
        const int ready = ::poll(descriptors.data(), descriptors.size(), timeout);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        std::uint64_t count = 0;
        while (descriptors[0].revents != 0 && ::read(wakeDescriptor_, &count, sizeof count) > 0) {
        }
        bool ran = false;
        for (std::size_t i = 1; ready > 0 && i < descriptors.size(); ++i) {
            // Entry 0 is the wake descriptor, so entry i belongs to waiting[i - 1]. The source is
            // looked up again because another thread, or the work of an earlier source in this
            // round, may have removed or invalidated it since the copy was made.
            if (descriptors[i].revents != 0 && containsSource(waiting[i - 1]) && waiting[i - 1]->valid()) {
                waiting[i - 1]->perform();
                ran = true;
            }
        }
        // A wake for an added or removed source looks again; a source that ran or the deadline
        // ends the slice.
        if (ran || std::chrono::steady_clock::now() >= deadline) {
            return true;
        }
    }
}

}  // namespace platform::netconfig
