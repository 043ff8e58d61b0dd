#pragma once
// The task executor over a dispatch queue: every timer, wait and work callback runs on that
// queue (see TaskExecutor.h for the model).
//
// Three rules hold it together. The executor's lists hold the only lasting strong reference to
// each context, and handles refer to contexts weakly, so no task outlives its executor. Every
// callback runs inside a run group, so waiting until a callback is not running is a group wait.
// And the dispatch state whose callback runs on a thread is recorded in a thread-local pointer,
// so a close made from a task's own callback is recognised and never waits on itself.
//
// Thread safety: every operation may be called from any thread; one handle's operations are
// made by one owner at a time. The mutex guards only the lists; start, stop and sync use the
// stopped flag and groups.

#include <condition_variable>
#include <memory>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/thread/Mutex.h"
#include "sarvik/task/GcdTaskContexts.h"
#include "sarvik/task/TaskExecutor.h"

namespace sarvik::task {

class GcdExecutor final : public TaskExecutor {
public:
    GcdExecutor(std::shared_ptr<platform::dispatch::Queue> queue, bool ownsQueue);
    GcdExecutor(const GcdExecutor&) = delete;
    GcdExecutor& operator=(const GcdExecutor&) = delete;
    ~GcdExecutor() override;

    std::shared_ptr<TimerTaskContext> CreateTimerTaskContext(std::function<void()> callback) override;
    void StartTimerTask(TimerTaskContext* context, std::chrono::nanoseconds delay,
                        std::chrono::nanoseconds interval) override;
    void StartTimerTaskAbsolute(TimerTaskContext* context, WallTime time) override;
    void StopTimerTask(TimerTaskContext* context) override;
    void SyncTimerTask(TimerTaskContext* context) override;
    void SyncCloseTimerTask(TimerTaskContext* context) override;

    const std::shared_ptr<platform::dispatch::Queue>& GetWaitTaskDispatchQueue() override;
    std::shared_ptr<WaitTaskContext> CreateWaitTaskContext(std::shared_ptr<platform::dispatch::Source> source,
                                                           std::function<void()> callback) override;
    void StartWaitTask(WaitTaskContext* context) override;
    void StopWaitTask(WaitTaskContext* context) override;
    void SyncWaitTask(WaitTaskContext* context) override;
    void SyncCloseWaitTask(WaitTaskContext* context) override;

    std::shared_ptr<WorkTaskContext> CreateWorkTaskContext(std::function<void(void*, void*)> function) override;
    void SubmitWorkTask(WorkTaskContext* context, WorkBlock first, WorkBlock second) override;
    void SyncWorkTask(WorkTaskContext* context) override;
    void SyncCloseWorkTask(WorkTaskContext* context) override;
    void SubmitUnhurriedWorkTask(WorkTaskContext* context, WorkBlock first, WorkBlock second) override;

private:
    static void OnTimerEvent(void* state);
    static void OnWaitEvent(void* state);
    static void OnSourceCancelled(void* state);
    static void RunWork(void* state);

    template <typename Context>
    bool Register(std::vector<std::shared_ptr<Context>> GcdExecutor::*list, const std::shared_ptr<Context>& context);
    static void DiscardSourceTask(std::unique_ptr<GcdSourceTaskState> state);
    void InstallSourceHandlers(GcdSourceTaskState& state);
    void CloseSourceTask(std::unique_ptr<GcdSourceTaskState> state, void* context);
    void SubmitWork(WorkTaskContext* context, WorkBlock first, WorkBlock second, platform::dispatch::Urgency urgency);
    void FinishWorkTask(std::unique_ptr<GcdWorkTaskState> state, WorkTaskContext* context);
    // Whether this thread runs an item of the executor's queue and that queue runs one item at a
    // time: a close made here cannot wait for anything queued behind it.
    bool OnOwnSerialQueue() const;
    // Erases the context from its list, or while the executor is being destroyed, from the
    // contexts it still waits for; the caller lets the released references go after the lock.
    template <typename Context>
    void RemoveContextLocked(std::vector<std::shared_ptr<Context>>& list, std::vector<Context*>& stillClosing,
                             const void* context, std::vector<std::shared_ptr<Context>>& released,
                             const char* invariant, int line) REQUIRES(m_mutex);
    void RemoveTimerTask(TimerTaskContext* context);
    void RemoveWaitTask(WaitTaskContext* context);
    void RemoveWorkTask(WorkTaskContext* context);

    std::shared_ptr<platform::dispatch::Queue> m_queue;
    const bool m_ownsQueue;
    platform::thread::Mutex m_mutex;
    std::vector<std::shared_ptr<GcdTimerTaskContext>> m_timerTasks GUARDED_BY(m_mutex);
    std::vector<std::shared_ptr<GcdWaitTaskContext>> m_waitTasks GUARDED_BY(m_mutex);
    std::vector<std::shared_ptr<GcdWorkTaskContext>> m_workTasks GUARDED_BY(m_mutex);
    bool m_destructing GUARDED_BY(m_mutex) = false;
    std::condition_variable m_destructed;
    std::vector<GcdTimerTaskContext*> _destructingTimerTasks GUARDED_BY(m_mutex);
    std::vector<GcdWaitTaskContext*> _destructingWaitTasks GUARDED_BY(m_mutex);
    std::vector<GcdWorkTaskContext*> _destructingWorkTasks GUARDED_BY(m_mutex);
};

}  // namespace sarvik::task
