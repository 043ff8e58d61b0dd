// The state machine shared by every kind of source: suspension count, one invocation at a time,
// coalescing of events, and the cancel protocol. Invocations are posted to the source's queue
// holding a strong reference, so a source lives until its posted work ran.
#include "platform/dispatch/Source.h"

#include "platform/base/Fatal.h"
#include "platform/dispatch/internal/Reactor.h"

namespace platform::dispatch {

std::error_code startSources() {
    return Reactor::start();
}

Source::Source(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

void Source::setContext(void* context) {
    thread::MutexLock guard(mutex_);
    context_ = context;
}

void* Source::context() const {
    thread::MutexLock guard(mutex_);
    return context_;
}

void Source::setHandler(Slot slot, Handler handler) {
    auto replacement = std::make_shared<const Handler>(std::move(handler));
    // After the swap, replacement holds the old handler. A running invocation has its own
    // reference, so it finishes with the handler it started with.
    thread::MutexLock guard(mutex_);
    (slot == Slot::Event ? eventHandler_ : cancelHandler_).swap(replacement);
    guard.unlock();  // the old handler is destroyed without the lock
}

void Source::setEventHandler(std::function<void()> handler) {
    setHandler(Slot::Event, Handler{std::move(handler), nullptr});
}

void Source::setEventFunction(Function function) {
    setHandler(Slot::Event, Handler{{}, function});
}

void Source::setCancelHandler(std::function<void()> handler) {
    setHandler(Slot::Cancel, Handler{std::move(handler), nullptr});
}

void Source::setCancelFunction(Function function) {
    setHandler(Slot::Cancel, Handler{{}, function});
}

void Source::resume() {
    thread::MutexLock guard(mutex_);
    if (--suspendCount_ < 0)
        base::fatalMisuse("dispatch", "source resumed more often than suspended");
    // Suspends nest: after two suspends of a resumed source the count is 2, and only the second
    // resume gets past this line.
    if (suspendCount_ != 0)
        return;
    // Clearing the flag makes scheduleLocked ask watch() again instead of trusting readiness seen
    // before the suspend.
    if (rechecksOnResume() && !busy_)
        pending_ = false;
    scheduleLocked();
}

void Source::suspend() {
    thread::MutexLock guard(mutex_);
    ++suspendCount_;
}

void Source::cancel() {
    thread::MutexLock guard(mutex_);
    // Only the first cancel gets past the exchange, so unwatch and the cancel handler are not
    // triggered twice.
    if (cancelled_.exchange(true, std::memory_order_acq_rel))
        return;
    unwatch();
    // Posts nothing while the source is suspended or busy; the last resume or the end of runEvent
    // then posts the cancel.
    scheduleLocked();
}

std::uintptr_t Source::data() const {
    std::uintptr_t current = currentData_.load(std::memory_order_acquire);
    if (current != kMeasuredOnDemand)
        return current;
    std::uintptr_t measured = measureData();
    // Kept, so every ask within one invocation sees one value.
    currentData_.compare_exchange_strong(current, measured, std::memory_order_acq_rel);
    return measured;
}

void Source::signal(std::uintptr_t data, Merge merge) {
    thread::MutexLock guard(mutex_);
    signalLocked(data, merge);
}

void Source::signalLocked(std::uintptr_t data, Merge merge) {
    if (isCancelled())
        return;
    // Merging 3 and then 1 gives 4 with Add but 3 with Or.
    pendingData_ = merge == Merge::Add ? pendingData_ + data : pendingData_ | data;
    pending_ = true;
    scheduleLocked();
}

void Source::dropPendingLocked() {
    pending_ = false;
    pendingData_ = 0;
}

// Posts the next invocation when the source may deliver one.
void Source::scheduleLocked() {
    // Every path that may start an invocation ends here, so this test alone keeps invocations from
    // overlapping.
    if (suspendCount_ != 0 || busy_ || finished_)
        return;
    // Checked before pending_, so a cancel wins over events not yet delivered.
    if (isCancelled()) {
        busy_ = true;
        queue_->async([self = shared_from_this()] { self->runCancel(); });
        return;
    }
    // watch() is asked only when nothing is pending; true means the event is already there and can
    // be posted without waiting for the reactor.
    if (!pending_ && watch())
        pending_ = true;
    if (!pending_)
        return;
    // Set before the lock is released, so an event arriving before the job runs merges into
    // pendingData_ instead of posting a second job.
    busy_ = true;
    queue_->async([self = shared_from_this()] { self->runEvent(); });
}

void Source::runEvent() {
    std::shared_ptr<const Handler> handler;
    {
        thread::MutexLock guard(mutex_);
        // The cancel came after this job was posted. Clearing busy_ lets scheduleLocked post
        // runCancel, or leave that to resume when suspended.
        if (isCancelled()) {
            busy_ = false;
            scheduleLocked();
            return;
        }
        // The merged data is taken and reset under one lock, so an event that arrives while the
        // handler runs counts toward the next invocation.
        currentData_.store(dataForInvocation(pendingData_), std::memory_order_release);
        dropPendingLocked();
        handler = eventHandler_;
    }
    invoke(handler.get());
    thread::MutexLock guard(mutex_);
    busy_ = false;
    // Delivers what merged during the handler, or a cancel made meanwhile.
    scheduleLocked();
}

void Source::runCancel() {
    std::shared_ptr<const Handler> eventHandler;
    std::shared_ptr<const Handler> cancelHandler;
    {
        thread::MutexLock guard(mutex_);
        // busy_ also stays true from here on, so nothing is scheduled again.
        finished_ = true;
        // Both handlers move into locals, so what they captured is released when this method
        // returns, outside the lock. That also breaks the cycle of a handler that holds its own
        // source.
        eventHandler.swap(eventHandler_);
        cancelHandler.swap(cancelHandler_);
    }
    invoke(cancelHandler.get());
}

// Must be called without the lock, since context() takes it. A plain function goes first, and an
// unset or empty handler does nothing.
void Source::invoke(const Handler* handler) const {
    if (handler == nullptr)
        return;
    if (handler->function != nullptr) {
        handler->function(context());
    } else if (handler->handler) {
        handler->handler();
    }
}

}  // namespace platform::dispatch
