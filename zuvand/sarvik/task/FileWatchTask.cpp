/*
 * Creates and starts file watches and ties their closing to the FileWatchTask handle. The first
 * create function passes one executor for both roles to the second, which builds the context,
 * starts it and wraps it.
 */
#include "sarvik/task/FileWatchTask.h"

#include "sarvik/task/GcdFileWatchTask.h"

namespace sarvik::task {

FileWatchTask& FileWatchTask::operator=(FileWatchTask&& other) noexcept {
    // Without this check a self-move would close the live watch.
    if (this != &other) {
        // The old watch is closed before its context is replaced; an empty or moved-from handle
        // has nothing to close.
        if (m_context)
            m_context->SyncClose();
        m_context = std::move(other.m_context);
    }
    return *this;
}

FileWatchTask::~FileWatchTask() {
    if (m_context)
        m_context->SyncClose();
}

FileWatchTask CreateFileWatchTask(const std::shared_ptr<TaskExecutor>& executor, const std::filesystem::path& path,
                                  std::function<void()> callback, std::chrono::milliseconds retryDelay) {
    return CreateFileWatchTask(executor, executor, path, std::move(callback), retryDelay);
}

FileWatchTask CreateFileWatchTask(const std::shared_ptr<TimerTaskExecutor>& timerExecutor,
                                  const std::shared_ptr<WaitTaskExecutor>& waitExecutor,
                                  const std::filesystem::path& path, std::function<void()> callback,
                                  std::chrono::milliseconds retryDelay) {
    auto watch = std::make_shared<GcdFileWatchTask>(timerExecutor, waitExecutor, path, std::move(callback), retryDelay);
    watch->StartWatch();
    return FileWatchTask(std::move(watch));
}

}  // namespace sarvik::task
