#pragma once
// Which queue's item the calling thread is running, so code that must not wait for a queue from
// inside it (a synchronous hand-off onto that very queue) can answer an error instead of hanging.
//
//   if (CurrentQueue::isRunningOn(*queue)) return error;   // we are the queue's item
//
// Every item submitted through Queue::async runs inside a Scope of its queue; scopes nest (an
// item that runs another queue's item inline). Thread-local; any thread.

namespace platform::dispatch {

class Queue;

class CurrentQueue {
public:
    class Scope {
    public:
        explicit Scope(const Queue* queue);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        friend class CurrentQueue;
        const Queue* queue_;
        const Scope* outer_;
    };

    // True when an item of that queue is running on this thread (at any depth of nesting).
    static bool isRunningOn(const Queue& queue);
};

}  // namespace platform::dispatch
