#pragma once
// A source delivers events (a descriptor became readable, a timer came due, a file changed, a
// value was merged, a signal arrived) by running its event handler on its queue.
//
// The rules every kind of source follows:
//  - A new source is suspended (count 1); events are delivered only while the count is 0. A
//    resume below zero is a fatal misuse.
//  - At most one handler invocation of a source runs at a time, even on a concurrent queue;
//    suspend never interrupts a running handler.
//  - Events coalesce while the source is suspended or its handler runs: each kind merges its
//    data (see the kind's header), and data() inside the handler returns what this invocation
//    consumed.
//  - After cancel no new invocation starts; the source leaves the reactor at once (so the owner
//    may close its descriptor as soon as the cancel handler runs), and the cancel handler runs
//    once on the queue, after any running handler returned and only while the source is resumed.
//
//   auto source = DescriptorSource::createRead(fd, queue);
//   source->setEventHandler([&] { ... read(fd, ...) ... });
//   source->setCancelHandler([fd] { close(fd); });
//   source->resume();
//   ...
//   source->cancel();
//
// Ownership: held through std::shared_ptr; a source is alive while its owner or a pending
// invocation holds it. Dropping the last reference without cancel stops the source silently and
// runs no cancel handler. Every member may be called from any thread, also from the handlers.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>

#include "platform/dispatch/Queue.h"
#include "platform/thread/Mutex.h"

namespace platform::dispatch {

// Makes the kernel objects every source waits through (one epoll set with its timer, inotify,
// signal and wake-up descriptors) if they do not exist yet. The first source made would make
// them, and end the process when it cannot; a program calls this first, at start-up, to hear of
// that failure (EMFILE at a low descriptor limit) as an error and exit on its own terms. Success
// once they exist; after a failure, the next call tries again.
std::error_code startSources();

class Source : public std::enable_shared_from_this<Source> {
public:
    using Function = void (*)(void* context);

    virtual ~Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // The pointer handed to handlers set as plain functions.
    void setContext(void* context);
    void* context() const;

    void setEventHandler(std::function<void()> handler);
    void setEventFunction(Function function);
    void setCancelHandler(std::function<void()> handler);
    void setCancelFunction(Function function);

    void resume();
    void suspend();
    void cancel();
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

    // The data of the invocation running now (meaning depends on the kind).
    std::uintptr_t data() const;

    const std::shared_ptr<Queue>& queue() const { return queue_; }

protected:
    enum class Merge { Add, Or };

    explicit Source(std::shared_ptr<Queue> queue);

    // An event happened; called by the reactor or a merging caller, never under the source's lock.
    void signal(std::uintptr_t data, Merge merge);
    // The same, for a kind that holds the lock already.
    void signalLocked(std::uintptr_t data, Merge merge) REQUIRES(mutex_);

    // Hooks, called with the source's lock held (a kind's override says REQUIRES(lock()) too).
    // The source can deliver and nothing is pending: start looking for the next event. Level
    // sources (descriptors) return true when the event is known to be there already.
    virtual bool watch() REQUIRES(mutex_) { return false; }
    // Level sources drop what became pending while suspended and look again on resume.
    virtual bool rechecksOnResume() const REQUIRES(mutex_) { return false; }
    // The data the next invocation sees, from what was merged; kMeasuredOnDemand leaves it to
    // measureData() once data() is asked, so an invocation that never asks pays nothing.
    virtual std::uintptr_t dataForInvocation(std::uintptr_t merged) REQUIRES(mutex_) { return merged; }
    static constexpr std::uintptr_t kMeasuredOnDemand = UINTPTR_MAX;
    // Called by data() in the handler, without the lock.
    virtual std::uintptr_t measureData() const { return 0; }
    // The source was cancelled: leave the reactor.
    virtual void unwatch() REQUIRES(mutex_) {}

    // Drops what was merged but not yet delivered (a timer that was set anew).
    void dropPendingLocked() REQUIRES(mutex_);
    thread::Mutex& lock() const RETURN_CAPABILITY(mutex_) { return mutex_; }

private:
    struct Handler {
        std::function<void()> handler;
        Function function = nullptr;
    };
    enum class Slot { Event, Cancel };

    void setHandler(Slot slot, Handler handler);
    void scheduleLocked() REQUIRES(mutex_);
    void runEvent();
    void runCancel();
    void invoke(const Handler* handler) const;

    const std::shared_ptr<Queue> queue_;
    mutable thread::Mutex mutex_;
    void* context_ GUARDED_BY(mutex_) = nullptr;
    std::shared_ptr<const Handler> eventHandler_ GUARDED_BY(mutex_);
    std::shared_ptr<const Handler> cancelHandler_ GUARDED_BY(mutex_);
    int suspendCount_ GUARDED_BY(mutex_) = 1;
    // An invocation (event or cancel) is on the queue or running.
    bool busy_ GUARDED_BY(mutex_) = false;
    bool pending_ GUARDED_BY(mutex_) = false;
    bool finished_ GUARDED_BY(mutex_) = false;  // the cancel handler ran
    std::uintptr_t pendingData_ GUARDED_BY(mutex_) = 0;
    mutable std::atomic<std::uintptr_t> currentData_{0};
    std::atomic<bool> cancelled_{false};
};

}  // namespace platform::dispatch
