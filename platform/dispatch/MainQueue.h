#pragma once
// The queue of the main thread: its items run one at a time, in order, on whichever thread runs
// the main run loop (platform/runloop), never on the worker pool.
//
// Items submitted while no run loop runs wait for the next run. The run loop drives it with
// runPending and waitForWork; wake lets another thread end a waitForWork early (the run loop's
// stop). Unhurried items wait like any other. Made once, through mainQueue() (Queue.h); thread
// safe.

#include <condition_variable>

#include "platform/dispatch/Queue.h"
#include "platform/thread/Mutex.h"

namespace platform::dispatch {

class MainQueue final : public Queue {
public:
    MainQueue() : Queue("main") {}
    bool isSerial() const override { return true; }

    // Runs the items queued at the time of the call. Returns false when there were none.
    bool runPending();
    // Returns once an item is queued or wake() was called since the last return.
    void waitForWork();
    void wake();

private:
    void enqueue(JobPtr work, Urgency urgency) override;

    thread::Mutex mutex_;
    std::condition_variable changed_;
    JobList items_ GUARDED_BY(mutex_);
    bool woken_ GUARDED_BY(mutex_) = false;
};

}  // namespace platform::dispatch
