/*
 * Calls a callback when a file changes, by watching the file or, while it cannot be opened, its
 * directory. StartWatch picks the target and sets up a wait; with nothing to watch it starts the
 * retry timer, which runs it again. Each event goes to OnEvent, which then either rearms the same
 * wait or has Restart build a new one. The mutex guards the handover of wait and descriptor, and
 * m_closed turns back steps that come after closing.
 */
#include "sarvik/task/GcdFileWatchTask.h"

#include <fcntl.h>

#include "platform/dispatch/VnodeSource.h"

namespace sarvik::task {

namespace {

using platform::dispatch::VnodeSource;

constexpr std::uintptr_t kWatchedEvents =
    VnodeSource::kDelete | VnodeSource::kWrite | VnodeSource::kRename | VnodeSource::kRevoke;  // 0x63
// After one of these the open descriptor no longer stands for the watched path, so the path must
// be opened anew.
constexpr std::uintptr_t kGoneEvents = VnodeSource::kDelete | VnodeSource::kRename | VnodeSource::kRevoke;

unique_fd OpenReadOnly(const std::filesystem::path& path) {
    if (path.empty()) return unique_fd();
    return unique_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

bool Exists(const std::filesystem::path& path) {
    std::error_code error;
    auto type = std::filesystem::status(path, error).type();
    // A failed status query gives file_type::none and counts as absent.
    return type != std::filesystem::file_type::none && type != std::filesystem::file_type::not_found;
}

std::filesystem::path Absolute(const std::filesystem::path& path) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute;
}

}  // namespace

// The directory comes from the path as given: a bare file name leaves it empty, so a missing file
// is then left to the retry timer. The object must be owned by a shared_ptr, or weak_from_this is
// empty and events are dropped.
GcdFileWatchTask::GcdFileWatchTask(const std::shared_ptr<TimerTaskExecutor>& timerExecutor,
                                   const std::shared_ptr<WaitTaskExecutor>& waitExecutor,
                                   const std::filesystem::path& path, std::function<void()> callback,
                                   std::chrono::milliseconds retryDelay)
    : m_waitExecutor(waitExecutor),
      m_filePath(Absolute(path)),
      m_directoryPath(path.parent_path()),
      m_callback(std::move(callback)),
      m_retryDelay(retryDelay),
      // The timer is closed in SyncClose, before any member goes, so it may hold this.
      m_timer(CreateTimerTask(timerExecutor, [this] { StartWatch(); })) {}

GcdFileWatchTask::~GcdFileWatchTask() { SyncClose(); }

void GcdFileWatchTask::StartWatch() {
    auto executor = m_waitExecutor.lock();
    if (!executor) return;
    const auto& queue = executor->GetWaitTaskDispatchQueue();

    bool watchingFile = true;
    unique_fd descriptor = OpenReadOnly(m_filePath);
    if (!descriptor) {
        watchingFile = false;
        descriptor = OpenReadOnly(m_directoryPath);
    }
    std::shared_ptr<VnodeSource> source;
    if (descriptor) source = VnodeSource::create(descriptor.get(), kWatchedEvents, queue);

    std::unique_lock lock(m_mutex);
    // Closing may have happened while the files were being opened; checked under the mutex, so no
    // wait is installed after SyncClose has taken the members.
    if (m_closed) return;
    if (!source) {
        m_timer.Start(m_retryDelay, std::chrono::nanoseconds::zero());
        return;
    }
    // A previous watch is closed before its descriptor, once the mutex is released.
    WaitTask previousWait = std::move(m_wait);
    unique_fd previousDescriptor = std::move(m_descriptor);
    m_descriptor = std::move(descriptor);
    std::weak_ptr<VnodeSource> weakSource = source;
    // The handler is held by this task's own m_wait, so a strong pointer to the task would keep it
    // alive forever.
    m_wait = CreateWaitTask(executor, std::move(source), [weak = weak_from_this(), weakSource, watchingFile] {
        auto self = weak.lock();
        auto source = weakSource.lock();
        if (self && source) self->OnEvent(source->data(), watchingFile);
    });
    m_wait.Start();
    lock.unlock();
    previousWait.Reset();
}

// A file event always means a call, deletion included. A directory event means one only if the
// file now exists: when some other entry is added, nothing is called and the directory watch is
// rearmed.
void GcdFileWatchTask::OnEvent(std::uintptr_t flags, bool watchingFile) {
    if (m_closed) return;
    bool gone = (flags & kGoneEvents) != 0;
    bool call = false;
    bool restart = false;
    if (watchingFile) {
        call = true;
        restart = gone;
    } else if ((flags & VnodeSource::kWrite) && Exists(m_filePath)) {
        call = true;
        restart = true;
    } else {
        restart = gone;  // the directory itself went away
    }
    if (call) {
        m_callback();
        // The callback may itself have closed this task.
        if (m_closed) return;
    }
    if (restart) {
        Restart();
    } else {
        Rearm();
    }
}

void GcdFileWatchTask::Restart() {
    WaitTask wait;
    unique_fd descriptor;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return;
        // Moved out under the mutex, so a concurrent SyncClose finds them empty and each is
        // released once.
        wait = std::move(m_wait);
        descriptor = std::move(m_descriptor);
    }
    wait.Reset();  // from its own callback: cancelled without waiting
    descriptor.reset();
    StartWatch();
}

void GcdFileWatchTask::Rearm() {
    std::lock_guard lock(m_mutex);
    if (!m_closed) m_wait.Start();
}

void GcdFileWatchTask::SyncClose() {
    {
        std::lock_guard lock(m_mutex);
        // Set first, so that a StartWatch or OnEvent under way installs or rearms nothing.
        m_closed = true;
    }
    m_timer.Reset();
    WaitTask wait;
    unique_fd descriptor;
    {
        std::lock_guard lock(m_mutex);
        wait = std::move(m_wait);
        descriptor = std::move(m_descriptor);
    }
    // Done without the mutex, which a running OnEvent may need to finish. The descriptor closes
    // last, because the source watches it until cancelled.
    wait.Reset();
    descriptor.reset();
}

}  // namespace sarvik::task
