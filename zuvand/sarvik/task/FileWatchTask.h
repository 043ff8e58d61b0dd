#pragma once
// Calls a callback whenever one file changes on disk, and keeps doing so across deletion,
// renaming and re-creation of the file (configuration files are often replaced by renaming a
// new file over them).
//
//   m_watch = CreateFileWatchTask(GetDefaultExecutor(), "/etc/app/config.ini",
//                                 [weak = weak_from_this()] { if (auto self = weak.lock()) self->Reload(); },
//                                 std::chrono::milliseconds(30000));
//   ...
//   m_watch = {};  // no callback runs any more
//
// While the file exists its own descriptor is watched; while it does not, the directory that
// should contain it; when neither opens, a one-shot timer retries after the retry delay. The
// callback runs on the executor's queue without any lock of the watch held. Destroying or
// reassigning the handle closes the watch synchronously; never from the watch's own callback.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "sarvik/task/TaskExecutor.h"

namespace sarvik::task {

class FileWatchTaskContext {
public:
    virtual ~FileWatchTaskContext() = default;
    // After it returns the callback is never called again.
    virtual void SyncClose() = 0;
};

class FileWatchTask {
public:
    FileWatchTask() noexcept = default;
    explicit FileWatchTask(std::shared_ptr<FileWatchTaskContext> context) noexcept : m_context(std::move(context)) {}
    FileWatchTask(FileWatchTask&& other) noexcept = default;
    FileWatchTask& operator=(FileWatchTask&& other) noexcept;
    FileWatchTask(const FileWatchTask&) = delete;
    FileWatchTask& operator=(const FileWatchTask&) = delete;
    ~FileWatchTask();

private:
    std::shared_ptr<FileWatchTaskContext> m_context;
};

FileWatchTask CreateFileWatchTask(const std::shared_ptr<TaskExecutor>& executor, const std::filesystem::path& path,
                                  std::function<void()> callback, std::chrono::milliseconds retryDelay);

FileWatchTask CreateFileWatchTask(const std::shared_ptr<TimerTaskExecutor>& timerExecutor,
                                  const std::shared_ptr<WaitTaskExecutor>& waitExecutor,
                                  const std::filesystem::path& path, std::function<void()> callback,
                                  std::chrono::milliseconds retryDelay);

}  // namespace sarvik::task
