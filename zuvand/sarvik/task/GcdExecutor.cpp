// GcdExecutor: contexts and their dispatch states, the event, cancel and work functions that
// run on the queue, and the closing protocol of each kind of task.
#include "sarvik/task/GcdExecutor.h"

#include <algorithm>

#include "platform/base/Fatal.h"
#include "platform/dispatch/Deadline.h"
#include "platform/dispatch/TimerSource.h"

namespace sarvik::task {

namespace dispatch = platform::dispatch;
using platform::thread::MutexLock;

namespace {

// The dispatch state whose callback runs on this thread, of any executor, and its executor.
thread_local const void* t_runningTask = nullptr;
thread_local const GcdExecutor* t_runningExecutor = nullptr;

class RunningTask {
public:
    RunningTask(const void* state, const GcdExecutor* executor)
        : m_previousTask(t_runningTask), m_previousExecutor(t_runningExecutor) {
        t_runningTask = state;
        t_runningExecutor = executor;
    }
    RunningTask(const RunningTask&) = delete;
    RunningTask& operator=(const RunningTask&) = delete;
    ~RunningTask() {
        t_runningTask = m_previousTask;
        t_runningExecutor = m_previousExecutor;
    }

private:
    const void* m_previousTask;
    const GcdExecutor* m_previousExecutor;
};

// Owners that lock a weak executor inside its callbacks may drop the last reference there. The
// destructor waits for every running callback, that one included, so it runs on a worker of the
// global queue instead.
struct DestroyOutsideOwnCallbacks {
    void operator()(GcdExecutor* executor) const {
        std::unique_ptr<GcdExecutor> owned(executor);
        if (t_runningExecutor != executor)
            return;
        platform::dispatch::globalQueue()->asyncFunction(owned.release(), [](void* opaque) {
            std::unique_ptr<GcdExecutor> deferred(static_cast<GcdExecutor*>(opaque));
        });
    }
};

std::shared_ptr<TaskExecutor> MakeExecutor(std::shared_ptr<platform::dispatch::Queue> queue, bool ownsQueue) {
    return std::unique_ptr<GcdExecutor, DestroyOutsideOwnCallbacks>(
        std::make_unique<GcdExecutor>(std::move(queue), ownsQueue).release());
}

// A closing timer that was stopped is parked far away before it is resumed to be cancelled, so
// no fire that was pending can reach the queue.
constexpr std::chrono::nanoseconds kParkedTimerDelay{4294967295};

dispatch::TimerSource& TimerOf(GcdSourceTaskState& state) {
    return static_cast<dispatch::TimerSource&>(*state.source);
}

}  // namespace

template <typename Context>
void GcdExecutor::RemoveContextLocked(std::vector<std::shared_ptr<Context>>& list, std::vector<Context*>& stillClosing,
                                      const void* context, std::vector<std::shared_ptr<Context>>& released,
                                      const char* invariant, int line) {
    if (!m_destructing) {
        auto removed =
            std::stable_partition(list.begin(), list.end(), [&](const auto& entry) { return entry.get() != context; });
        std::move(removed, list.end(), std::back_inserter(released));
        list.erase(removed, list.end());
        return;
    }
    auto itr = std::find(stillClosing.begin(), stillClosing.end(), context);
    if (itr == stillClosing.end())
        platform::base::fatal(invariant, __FILE__, line);
    stillClosing.erase(itr);
    m_destructed.notify_all();
}

GcdExecutor::GcdExecutor(std::shared_ptr<dispatch::Queue> queue, bool ownsQueue)
    : m_queue(std::move(queue)), m_ownsQueue(ownsQueue) {}

GcdExecutor::~GcdExecutor() {
    std::vector<std::shared_ptr<GcdTimerTaskContext>> timers;
    std::vector<std::shared_ptr<GcdWaitTaskContext>> waits;
    std::vector<std::shared_ptr<GcdWorkTaskContext>> works;
    {
        MutexLock lock(m_mutex);
        m_destructing = true;
        for (auto& context : m_timerTasks)
            _destructingTimerTasks.push_back(context.get());
        for (auto& context : m_waitTasks)
            _destructingWaitTasks.push_back(context.get());
        for (auto& context : m_workTasks)
            _destructingWorkTasks.push_back(context.get());
        timers = std::move(m_timerTasks);
        waits = std::move(m_waitTasks);
        works = std::move(m_workTasks);
    }
    // A context whose last reference goes here closes itself; one that a handle operation holds
    // at this moment closes when that operation lets go.
    timers.clear();
    waits.clear();
    works.clear();
    {
        MutexLock lock(m_mutex);
        m_destructed.wait(lock.native(), [&]() REQUIRES(m_mutex) {
            return _destructingTimerTasks.empty() && _destructingWaitTasks.empty() && _destructingWorkTasks.empty();
        });
    }
    if (m_ownsQueue)
        m_queue.reset();
}

// An executor being destroyed makes no new task: a callback that creates one while the lists
// are being closed gets an empty handle.
template <typename Context>
bool GcdExecutor::Register(std::vector<std::shared_ptr<Context>> GcdExecutor::*list,
                           const std::shared_ptr<Context>& context) {
    MutexLock lock(m_mutex);
    if (m_destructing)
        return false;
    (this->*list).push_back(context);
    return true;
}

// ---- timer and wait tasks ----

// A task refused by Register: its source never ran, so it is cancelled without the executor.
void GcdExecutor::DiscardSourceTask(std::unique_ptr<GcdSourceTaskState> state) {
    state->source->setCancelFunction(nullptr);
    state->source->cancel();
}

void GcdExecutor::InstallSourceHandlers(GcdSourceTaskState& state) {
    state.source->setContext(&state);
    state.source->setEventFunction(state.kind == GcdSourceTaskState::Kind::Timer ? &OnTimerEvent : &OnWaitEvent);
    state.source->setCancelFunction(&OnSourceCancelled);
}

std::shared_ptr<TimerTaskContext> GcdExecutor::CreateTimerTaskContext(std::function<void()> callback) {
    auto context = std::make_shared<GcdTimerTaskContext>(this);
    context->state = std::make_unique<GcdSourceTaskState>(this, GcdSourceTaskState::Kind::Timer, std::move(callback),
                                                          dispatch::TimerSource::create(m_queue));
    InstallSourceHandlers(*context->state);
    if (Register(&GcdExecutor::m_timerTasks, context))
        return context;
    DiscardSourceTask(std::move(context->state));
    return nullptr;
}

std::shared_ptr<WaitTaskContext> GcdExecutor::CreateWaitTaskContext(std::shared_ptr<dispatch::Source> source,
                                                                    std::function<void()> callback) {
    if (!source)
        return nullptr;
    auto context = std::make_shared<GcdWaitTaskContext>(this);
    context->state = std::make_unique<GcdSourceTaskState>(this, GcdSourceTaskState::Kind::Wait, std::move(callback),
                                                          std::move(source));
    InstallSourceHandlers(*context->state);
    if (Register(&GcdExecutor::m_waitTasks, context))
        return context;
    DiscardSourceTask(std::move(context->state));
    return nullptr;
}

void GcdExecutor::OnTimerEvent(void* opaque) {
    auto& state = *static_cast<GcdSourceTaskState*>(opaque);
    RunningTask running(&state, state.executor);
    state.runGroup.enter();
    if (!state.stopped.load())
        state.callback();
    state.runGroup.leave();
}

void GcdExecutor::OnWaitEvent(void* opaque) {
    auto& state = *static_cast<GcdSourceTaskState*>(opaque);
    RunningTask running(&state, state.executor);
    state.runGroup.enter();
    // Suspended before the flag is taken, so a start or close that sees the flag set always
    // finds the source suspended and may resume it.
    state.source->suspend();
    if (!state.stopped.exchange(true)) {
        state.callback();
    } else {
        state.source->resume();
    }
    state.runGroup.leave();
}

void GcdExecutor::OnSourceCancelled(void* opaque) {
    auto* state = static_cast<GcdSourceTaskState*>(opaque);
    std::unique_ptr<GcdSourceTaskState> owned = std::move(state->selfWhileClosing);
    dispatch::Group* closer = state->closeGroup;
    if (state->kind == GcdSourceTaskState::Kind::Timer) {
        state->executor->RemoveTimerTask(static_cast<TimerTaskContext*>(state->closingContext));
    } else {
        state->executor->RemoveWaitTask(static_cast<WaitTaskContext*>(state->closingContext));
    }
    owned.reset();  // source, run group and callback go before the closer returns
    if (closer != nullptr)
        closer->leave();
}

void GcdExecutor::StartTimerTask(TimerTaskContext* context, std::chrono::nanoseconds delay,
                                 std::chrono::nanoseconds interval) {
    auto* state = static_cast<GcdTimerTaskContext*>(context)->state.get();
    if (state == nullptr)
        return;
    // Armed before the resume: the new schedule drops a fire that came due while stopped.
    TimerOf(*state).setTimer(dispatch::Deadline::fromNow(std::max(delay, std::chrono::nanoseconds::zero())),
                             interval.count() == 0 ? dispatch::kForever : interval);
    if (state->stopped.exchange(false))
        state->source->resume();
}

void GcdExecutor::StartTimerTaskAbsolute(TimerTaskContext* context, WallTime time) {
    auto* state = static_cast<GcdTimerTaskContext*>(context)->state.get();
    if (state == nullptr)
        return;
    std::int64_t micros = time.time_since_epoch().count();
    timespec wall{};
    wall.tv_sec = static_cast<time_t>(micros / 1'000'000);
    wall.tv_nsec = static_cast<long>(micros % 1'000'000) * 1000;
    TimerOf(*state).setTimer(dispatch::Deadline::atWallTime(wall), dispatch::kForever);
    if (state->stopped.exchange(false))
        state->source->resume();
}

void GcdExecutor::StopTimerTask(TimerTaskContext* context) {
    auto* state = static_cast<GcdTimerTaskContext*>(context)->state.get();
    if (state != nullptr && !state->stopped.exchange(true))
        state->source->suspend();
}

void GcdExecutor::StartWaitTask(WaitTaskContext* context) {
    auto* state = static_cast<GcdWaitTaskContext*>(context)->state.get();
    if (state != nullptr && state->stopped.exchange(false))
        state->source->resume();
}

void GcdExecutor::StopWaitTask(WaitTaskContext* context) {
    auto* state = static_cast<GcdWaitTaskContext*>(context)->state.get();
    if (state != nullptr && !state->stopped.exchange(true))
        state->source->suspend();
}

void GcdExecutor::SyncTimerTask(TimerTaskContext* context) {
    auto* state = static_cast<GcdTimerTaskContext*>(context)->state.get();
    if (state != nullptr && t_runningTask != state)
        state->runGroup.wait();
}

void GcdExecutor::SyncWaitTask(WaitTaskContext* context) {
    auto* state = static_cast<GcdWaitTaskContext*>(context)->state.get();
    if (state != nullptr && t_runningTask != state)
        state->runGroup.wait();
}

void GcdExecutor::SyncCloseTimerTask(TimerTaskContext* context) {
    CloseSourceTask(std::move(static_cast<GcdTimerTaskContext*>(context)->state), context);
}

void GcdExecutor::SyncCloseWaitTask(WaitTaskContext* context) {
    CloseSourceTask(std::move(static_cast<GcdWaitTaskContext*>(context)->state), context);
}

void GcdExecutor::CloseSourceTask(std::unique_ptr<GcdSourceTaskState> owned, void* context) {
    if (!owned)
        return;
    GcdSourceTaskState* state = owned.get();
    if (state->stopped.exchange(true)) {
        if (state->kind == GcdSourceTaskState::Kind::Timer) {
            TimerOf(*state).setTimer(dispatch::Deadline::fromNow(kParkedTimerDelay), dispatch::kForever);
        }
        state->source->resume();  // a suspended source cannot run its cancel handler
    }
    state->closingContext = context;
    std::shared_ptr<dispatch::Source> source = state->source;
    if (t_runningTask == state || OnOwnSerialQueue()) {
        // From the task's own callback, or from another item of its serial queue, where no
        // callback can be running: the cancel handler runs on the queue once this item returned,
        // and the stopped flag keeps an event queued before it from reaching the callback.
        state->selfWhileClosing = std::move(owned);
        source->cancel();
        return;
    }
    dispatch::Group closed;
    closed.enter();
    state->closeGroup = &closed;
    state->selfWhileClosing = std::move(owned);
    source->cancel();
    closed.wait();
}

// ---- work tasks ----

std::shared_ptr<WorkTaskContext> GcdExecutor::CreateWorkTaskContext(std::function<void(void*, void*)> function) {
    auto context = std::make_shared<GcdWorkTaskContext>(this);
    context->state = std::make_unique<GcdWorkTaskState>(this, std::move(function));
    if (Register(&GcdExecutor::m_workTasks, context))
        return context;
    context->state.reset();  // nothing was submitted yet
    return nullptr;
}

void GcdExecutor::SubmitWorkTask(WorkTaskContext* context, WorkBlock first, WorkBlock second) {
    SubmitWork(context, std::move(first), std::move(second), dispatch::Urgency::Normal);
}

void GcdExecutor::SubmitUnhurriedWorkTask(WorkTaskContext* context, WorkBlock first, WorkBlock second) {
    SubmitWork(context, std::move(first), std::move(second), dispatch::Urgency::Unhurried);
}

void GcdExecutor::SubmitWork(WorkTaskContext* context, WorkBlock first, WorkBlock second, dispatch::Urgency urgency) {
    auto* state = static_cast<GcdWorkTaskContext*>(context)->state.get();
    if (state == nullptr)
        return;
    if (first || second) {
        std::lock_guard lock(state->mutex);
        state->submissions.push_back(GcdWorkTaskState::Submission{std::move(first), std::move(second)});
    }
    state->runGroup.enter();
    m_queue->asyncFunction(state, &RunWork, urgency);
}

void GcdExecutor::RunWork(void* opaque) {
    auto* state = static_cast<GcdWorkTaskState*>(opaque);
    RunningTask running(state, state->executor);
    std::unique_lock lock(state->mutex);
    const bool dropped = state->dropping.load();
    if (state->submissions.empty()) {
        lock.unlock();
        if (!dropped)
            state->callback(nullptr, nullptr);
    } else {
        GcdWorkTaskState::Submission submission = std::move(state->submissions.front());
        state->submissions.pop_front();
        lock.unlock();
        if (!dropped)
            state->callback(submission.first.get(), submission.second.get());
    }
    // Read before leaving: once this call left the group an outside close may free the state.
    WorkTaskContext* closing = state->closingContext.load();
    if (closing == nullptr) {
        state->runGroup.leave();
        return;
    }
    // Closed from inside this call: the close waited for every other call; finish it here.
    state->executor->FinishWorkTask(std::move(state->selfWhileClosing), closing);
}

void GcdExecutor::SyncWorkTask(WorkTaskContext* context) {
    auto* state = static_cast<GcdWorkTaskContext*>(context)->state.get();
    if (state != nullptr && t_runningTask != state)
        state->runGroup.wait();
}

void GcdExecutor::SyncCloseWorkTask(WorkTaskContext* context) {
    std::unique_ptr<GcdWorkTaskState> owned = std::move(static_cast<GcdWorkTaskContext*>(context)->state);
    if (!owned)
        return;
    GcdWorkTaskState* state = owned.get();
    if (OnOwnSerialQueue()) {
        // The calls still queued come after this item and cannot run before the close returns:
        // they are dropped (their arguments destroyed), and an item queued behind them finishes
        // the close once the last of them, and the current call if this is one, has left.
        state->dropping.store(true);
        m_queue->async(
            [this, owned = std::move(owned), context]() mutable { FinishWorkTask(std::move(owned), context); });
        return;
    }
    if (t_runningTask != state) {
        state->runGroup.wait();
        FinishWorkTask(std::move(owned), context);
        return;
    }
    state->runGroup.leave();  // on behalf of the current call
    state->runGroup.wait();
    state->selfWhileClosing = std::move(owned);  // the current call frees it when it returns
    state->closingContext.store(context);
}

bool GcdExecutor::OnOwnSerialQueue() const {
    return m_queue->isSerial() && dispatch::CurrentQueue::isRunningOn(*m_queue);
}

void GcdExecutor::FinishWorkTask(std::unique_ptr<GcdWorkTaskState> state, WorkTaskContext* context) {
    RemoveWorkTask(context);
    state.reset();  // queued submissions' blocks are destroyed with it
}

void GcdExecutor::RemoveTimerTask(TimerTaskContext* context) {
    std::vector<std::shared_ptr<GcdTimerTaskContext>> released;
    MutexLock lock(m_mutex);
    RemoveContextLocked(m_timerTasks, _destructingTimerTasks, context, released,
                        "zenlith_task_gcd: invariant failed: itr != _destructingTimerTasks.end()", __LINE__);
}

void GcdExecutor::RemoveWaitTask(WaitTaskContext* context) {
    std::vector<std::shared_ptr<GcdWaitTaskContext>> released;
    MutexLock lock(m_mutex);
    RemoveContextLocked(m_waitTasks, _destructingWaitTasks, context, released,
                        "zenlith_task_gcd: invariant failed: itr != _destructingWaitTasks.end()", __LINE__);
}

void GcdExecutor::RemoveWorkTask(WorkTaskContext* context) {
    std::vector<std::shared_ptr<GcdWorkTaskContext>> released;
    MutexLock lock(m_mutex);
    RemoveContextLocked(m_workTasks, _destructingWorkTasks, context, released,
                        "zenlith_task_gcd: invariant failed: itr != _destructingWorkTasks.end()", __LINE__);
}

const std::shared_ptr<dispatch::Queue>& GcdExecutor::GetWaitTaskDispatchQueue() {
    return m_queue;
}

// ---- makers ----

std::shared_ptr<TaskExecutor> CreateGrandCentralDispatchExecutor(std::shared_ptr<dispatch::Queue> queue) {
    return MakeExecutor(std::move(queue), true);
}

std::shared_ptr<TaskExecutor> GetDefaultGrandCentralDispatchExecutor() {
    static const std::shared_ptr<TaskExecutor> executor = MakeExecutor(dispatch::globalQueue(), false);
    return executor;
}

std::shared_ptr<TaskExecutor> GetDefaultExecutor() {
    return GetDefaultGrandCentralDispatchExecutor();
}

}  // namespace sarvik::task
