#pragma once
// A queue runs submitted work asynchronously, in submission order for a serial queue and
// concurrently for a concurrent one. Queues are reference counted through std::shared_ptr; work
// already submitted runs even after the last owner drops its reference.
//
//   std::shared_ptr<Queue> queue = makeConcurrentQueue("ipc");
//   queue->async([] { ... });
//   queue->asyncFunction(context, [](void* context) { ... });
//   queue->async([] { completeSends(); }, Urgency::Unhurried);  // see WorkerPool.h
//
// Each submission is one allocation: the work and the queue's scope around it live in one job.
// Every queue's work runs on the shared worker pool, except the main queue's, which runs on the
// thread that runs the main run loop (and a run loop's own queue, on its thread; both take
// unhurried work as any other). Any member may be called from any thread.

#include <concepts>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/dispatch/CurrentQueue.h"
#include "platform/dispatch/Job.h"

namespace platform::dispatch {

class Queue {
public:
    using Function = void (*)(void* context);

    virtual ~Queue() = default;
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // The item runs inside a CurrentQueue scope of this queue (CurrentQueue.h).
    template <typename Work>
    // clang-format off
    requires std::invocable<std::decay_t<Work>&>
    void async(Work&& work, Urgency urgency = Urgency::Normal) {
        // clang-format on
        enqueue(makeJob([this, work = std::forward<Work>(work)]() mutable {
                    CurrentQueue::Scope scope(this);
                    work();
                }),
                urgency);
    }
    void asyncFunction(void* context, Function function, Urgency urgency = Urgency::Normal) {
        enqueue(makeJob([this, context, function] {
                    CurrentQueue::Scope scope(this);
                    function(context);
                }),
                urgency);
    }

    const std::string& label() const { return label_; }
    // Whether items run one at a time (a serial queue, the main queue, a run loop's queue): an item
    // of such a queue that waits for a later item of it waits for ever.
    virtual bool isSerial() const = 0;

protected:
    explicit Queue(std::string label) : label_(std::move(label)) {}
    virtual void enqueue(JobPtr work, Urgency urgency) = 0;

private:
    const std::string label_;
};

// The process-wide concurrent queue. It lives until the process ends: dropping a reference to
// it never destroys it.
const std::shared_ptr<Queue>& globalQueue();

// The main thread's queue, drained by the main run loop (platform/runloop); never destroyed.
class MainQueue;
const std::shared_ptr<MainQueue>& mainQueue();

std::shared_ptr<Queue> makeConcurrentQueue(std::string label = {});
std::shared_ptr<Queue> makeSerialQueue(std::string label = {});

}  // namespace platform::dispatch
