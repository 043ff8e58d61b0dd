#pragma once
// The default executor of the telemetry code: one executor on a global concurrent dispatch
// queue, shared by every component that runs timers, waits or work tasks.
//
//   m_timer = sarvik::task::CreateTimerTask(telemetry::TlmTask::GetExecutor(), [weak] { ... });

#include <memory>

#include "sarvik/task/TaskExecutor.h"

namespace telemetry {

class TlmTask {
public:
    // The same object on every call, from any thread.
    static std::shared_ptr<sarvik::task::TaskExecutor> GetExecutor();
};

}  // namespace telemetry
