/*
 * Each operation locks the weak context and passes it to its executor; the local shared_ptr keeps
 * the context alive until that call returns.
 */
#include "sarvik/task/WaitTask.h"

namespace sarvik::task {

WaitTask& WaitTask::operator=(WaitTask&& other) noexcept {
    if (this != &other) {
        // Overwriting the weak pointer alone would leave the old task open in its executor.
        Reset();
        m_context = std::move(other.m_context);
        other.m_context.reset();
    }
    return *this;
}

void WaitTask::Start() {
    if (auto context = m_context.lock())
        context->executor->StartWaitTask(context.get());
}

void WaitTask::Stop() {
    if (auto context = m_context.lock())
        context->executor->StopWaitTask(context.get());
}

void WaitTask::Sync() {
    if (auto context = m_context.lock())
        context->executor->SyncWaitTask(context.get());
}

void WaitTask::Reset() {
    if (auto context = m_context.lock())
        context->executor->SyncCloseWaitTask(context.get());
    m_context.reset();
}

WaitTask CreateWaitTask(const std::shared_ptr<WaitTaskExecutor>& executor,
                        std::shared_ptr<platform::dispatch::Source> source, std::function<void()> callback) {
    if (!executor)
        return WaitTask();
    // A null context, as for a null source, gives an expired weak pointer and so an empty handle.
    return WaitTask(executor->CreateWaitTaskContext(std::move(source), std::move(callback)));
}

}  // namespace sarvik::task
