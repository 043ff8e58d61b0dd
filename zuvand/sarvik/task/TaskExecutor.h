#pragma once
// The execution model of the base library: a task executor runs timer, wait and work
// callbacks on one dispatch queue. Components receive it as a std::shared_ptr and schedule
// through task handles (TimerTask, WaitTask, WorkTask), which refer to the executor's contexts
// weakly: the executor owns every context, so no task outlives its executor.
//
//   std::shared_ptr<TaskExecutor> executor = GetDefaultExecutor();
//   m_timer = CreateTimerTask(executor, [weak = weak_from_this()] { ... });
//   m_timer.Start(std::chrono::seconds(5), std::chrono::nanoseconds(0));
//
// Callbacks run on the executor's queue; on a concurrent queue callbacks of different tasks,
// and calls of one work task, may run at the same time, while one timer or wait task never runs
// its callback twice at once. Destroying an executor closes every task it still has (timers and
// waits cancelled, pending work run) and returns when all are closed; never destroy an executor
// from one of its own callbacks.

#include <memory>

#include "platform/dispatch/Queue.h"
#include "sarvik/task/TimerTaskExecutor.h"
#include "sarvik/task/WaitTaskExecutor.h"
#include "sarvik/task/WorkTaskExecutor.h"

namespace sarvik::task {

class TaskExecutor : public TimerTaskExecutor, public WaitTaskExecutor, public WorkTaskExecutor {
public:
    ~TaskExecutor() override = default;
};

// A new executor over the queue, which it owns from now on (the IPC library passes a new
// private concurrent queue).
std::shared_ptr<TaskExecutor> CreateGrandCentralDispatchExecutor(std::shared_ptr<platform::dispatch::Queue> queue);

// The process-wide executor over the global concurrent queue; made on the first call, destroyed
// at process exit. GetDefaultExecutor returns the same object.
std::shared_ptr<TaskExecutor> GetDefaultGrandCentralDispatchExecutor();
std::shared_ptr<TaskExecutor> GetDefaultExecutor();

}  // namespace sarvik::task
