#pragma once
// A thread's run loop for descriptor sources (a dynamic store's change notifications): run it in
// slices with runUntil, add and remove sources, and stop a slice from another thread. A slice
// with no source to wait on answers false at once, as a loop that cannot run.
//
//   auto loop = StoreRunLoop::current();               // this thread's loop
//   loop->addSource(source);
//   while (running && loop->runUntil(now + 30s)) {}    // another thread: removeSource, stop()
//
// runUntil belongs to the loop's thread; addSource, removeSource, containsSource and stop may be
// called from any thread. A stop made while no slice runs ends the next slice at once.
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/netconfig/RunLoopSource.h"

namespace platform::netconfig {

class StoreRunLoop {
public:
    StoreRunLoop();
    ~StoreRunLoop();
    StoreRunLoop(const StoreRunLoop&) = delete;
    StoreRunLoop& operator=(const StoreRunLoop&) = delete;

    // The calling thread's loop, made on first use and kept for the thread's life.
    static std::shared_ptr<StoreRunLoop> current();

    void addSource(const std::shared_ptr<RunLoopSource>& source);
    void removeSource(const std::shared_ptr<RunLoopSource>& source);
    bool containsSource(const std::shared_ptr<RunLoopSource>& source) const;
    void stop();

    // Waits until a source has run, the deadline passed or a stop came: true. false when the loop
    // has no source or cannot wait.
    bool runUntil(std::chrono::steady_clock::time_point deadline);

private:
    void wake();

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<RunLoopSource>> sources_;
    bool stopRequested_ = false;
    int wakeDescriptor_ = -1;
};

}  // namespace platform::netconfig
