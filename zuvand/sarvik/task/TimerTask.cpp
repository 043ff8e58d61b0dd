/*
 * Passes each handle operation on to the executor stored in the context, holding a strong
 * reference taken from the weak one for just that call.
 */
#include "sarvik/task/TimerTask.h"

namespace sarvik::task {

TimerTask& TimerTask::operator=(TimerTask&& other) noexcept {
    // Without this test a self-move would close its own live timer.
    if (this != &other) {
        Reset();
        m_context = std::move(other.m_context);
        other.m_context.reset();
    }
    return *this;
}

void TimerTask::Start(std::chrono::nanoseconds delay, std::chrono::nanoseconds interval) {
    if (auto context = m_context.lock())
        context->executor->StartTimerTask(context.get(), delay, interval);
}

void TimerTask::StartAbsolute(TimerTaskExecutor::WallTime time) {
    if (auto context = m_context.lock())
        context->executor->StartTimerTaskAbsolute(context.get(), time);
}

void TimerTask::Stop() {
    if (auto context = m_context.lock())
        context->executor->StopTimerTask(context.get());
}

void TimerTask::Sync() {
    if (auto context = m_context.lock())
        context->executor->SyncTimerTask(context.get());
}

void TimerTask::Reset() {
    // The local reference keeps the context valid while the executor drops its own during the
    // close.
    if (auto context = m_context.lock())
        context->executor->SyncCloseTimerTask(context.get());
    m_context.reset();
}

TimerTask CreateTimerTask(const std::shared_ptr<TimerTaskExecutor>& executor, std::function<void()> callback) {
    // An empty handle results, and starting it does nothing.
    if (!executor)
        return TimerTask();
    // The returned strong reference ends here, so only the executor's own keeps the context alive.
    return TimerTask(executor->CreateTimerTaskContext(std::move(callback)));
}

}  // namespace sarvik::task
