#pragma once
// The file watch behind FileWatchTask (see there for what it does), on vnode sources wrapped in
// the wait and timer tasks of an executor.
//
// States: file (the file's own descriptor is watched), directory (the parent directory is
// watched until the file appears), waiting (nothing opens; the retry timer runs), closed.
// Events and retries run on the executor's queue; the first start runs on the creating thread.
// The mutex guards the wait task, the descriptor and the closed test; callbacks run without it.
// A restart that calls the callback opens the next watch before the call and starts it after,
// so a change made once the callback began is delivered after it, never lost in between.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "sarvik/base/Handles.h"
#include "sarvik/task/FileWatchTask.h"
#include "sarvik/task/TimerTask.h"
#include "sarvik/task/WaitTask.h"

namespace sarvik::task {

class GcdFileWatchTask final : public FileWatchTaskContext, public std::enable_shared_from_this<GcdFileWatchTask> {
public:
    GcdFileWatchTask(const std::shared_ptr<TimerTaskExecutor>& timerExecutor,
                     const std::shared_ptr<WaitTaskExecutor>& waitExecutor, const std::filesystem::path& path,
                     std::function<void()> callback, std::chrono::milliseconds retryDelay);
    GcdFileWatchTask(const GcdFileWatchTask&) = delete;
    GcdFileWatchTask& operator=(const GcdFileWatchTask&) = delete;
    ~GcdFileWatchTask() override;

    // Opens the file or its directory and watches it, or arms the retry timer.
    void StartWatch();
    void SyncClose() override;

private:
    struct OpenedWatch;

    // The file's or else the directory's kernel watch, in place but delivering nothing yet.
    OpenedWatch OpenWatch() const;
    // Makes the opened watch the current one and starts it, or arms the retry timer.
    void InstallWatch(OpenedWatch watch);
    void OnEvent(std::uintptr_t flags, bool watchingFile);
    void Restart(OpenedWatch next);
    void Rearm();

    std::weak_ptr<WaitTaskExecutor> m_waitExecutor;
    const std::filesystem::path m_filePath;
    const std::filesystem::path m_directoryPath;
    const std::function<void()> m_callback;
    const std::chrono::milliseconds m_retryDelay;
    TimerTask m_timer;
    WaitTask m_wait;
    unique_fd m_descriptor;
    std::mutex m_mutex;
    std::atomic<bool> m_closed{false};
};

}  // namespace sarvik::task
