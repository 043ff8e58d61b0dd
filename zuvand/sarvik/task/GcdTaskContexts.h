#pragma once
// The records GcdExecutor keeps per task: a context (what handles point to) and the dispatch
// state it owns until the task is closed. Only GcdExecutor.cpp looks inside.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/Group.h"
#include "platform/dispatch/Source.h"
#include "sarvik/task/TimerTaskExecutor.h"
#include "sarvik/task/WaitTaskExecutor.h"
#include "sarvik/task/WorkTaskExecutor.h"

namespace sarvik::task {

class GcdExecutor;

// Dispatch state of a timer or wait task. From the moment a close begins it owns itself
// (selfWhileClosing) and the source's cancel handler frees it.
struct GcdSourceTaskState {
    enum class Kind { Timer, Wait };

    GcdSourceTaskState(GcdExecutor* executor, Kind kind, std::function<void()> callback,
                       std::shared_ptr<platform::dispatch::Source> source)
        : executor(executor), kind(kind), callback(std::move(callback)), source(std::move(source)) {}

    GcdExecutor* const executor;
    const Kind kind;
    void* closingContext = nullptr;                   // set by the close, read by the cancel handler
    platform::dispatch::Group* closeGroup = nullptr;  // the waiting closer's group, if any
    std::function<void()> callback;
    platform::dispatch::Group runGroup;  // entered for the duration of each callback
    std::shared_ptr<platform::dispatch::Source> source;
    std::atomic<bool> stopped{true};  // the source is suspended, or the task is closing
    std::unique_ptr<GcdSourceTaskState> selfWhileClosing;
};

struct GcdWorkTaskState {
    // Members go in reverse order: the second block is destroyed first, then the first.
    struct Submission {
        WorkBlock first;
        WorkBlock second;
    };

    GcdWorkTaskState(GcdExecutor* executor, std::function<void(void*, void*)> callback)
        : executor(executor), callback(std::move(callback)) {}

    GcdExecutor* const executor;
    std::atomic<WorkTaskContext*> closingContext{nullptr};  // closed from inside one of its calls
    std::atomic<bool> dropping{false};                      // closed from its serial queue: queued calls do not run
    std::function<void(void*, void*)> callback;
    platform::dispatch::Group runGroup;  // entered once per submission until it has run
    std::mutex mutex;
    std::deque<Submission> submissions;
    std::unique_ptr<GcdWorkTaskState> selfWhileClosing;  // while a close from inside completes
};

// A context of one kind: closes its task when it goes while the task is still open (the
// executor's destructor relies on that).
template <typename Context, typename Executor, void (Executor::*Close)(Context*), typename State>
class GcdTaskContext : public Context {
public:
    explicit GcdTaskContext(Executor* owner) { this->executor = owner; }
    GcdTaskContext(const GcdTaskContext&) = delete;
    GcdTaskContext& operator=(const GcdTaskContext&) = delete;
    ~GcdTaskContext() {
        if (state)
            (this->executor->*Close)(this);
    }
    std::unique_ptr<State> state;  // null once the task is closed
};

using GcdTimerTaskContext =
    GcdTaskContext<TimerTaskContext, TimerTaskExecutor, &TimerTaskExecutor::SyncCloseTimerTask, GcdSourceTaskState>;
using GcdWaitTaskContext =
    GcdTaskContext<WaitTaskContext, WaitTaskExecutor, &WaitTaskExecutor::SyncCloseWaitTask, GcdSourceTaskState>;
using GcdWorkTaskContext =
    GcdTaskContext<WorkTaskContext, WorkTaskExecutor, &WorkTaskExecutor::SyncCloseWorkTask, GcdWorkTaskState>;

}  // namespace sarvik::task
