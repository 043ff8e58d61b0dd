#include "sarvik/task/GcdFileWatchTask.h"

#include <fcntl.h>

#include "platform/dispatch/VnodeSource.h"

namespace sarvik::task {

namespace {

using platform::dispatch::VnodeSource;

constexpr std::uintptr_t kWatchedEvents =
    VnodeSource::kDelete | VnodeSource::kWrite | VnodeSource::kRename | VnodeSource::kRevoke;  // 0x63
constexpr std::uintptr_t kGoneEvents = VnodeSource::kDelete | VnodeSource::kRename | VnodeSource::kRevoke;

// Non-blocking: the descriptor is only watched, and the open of a FIFO that someone else put at
// the path would otherwise wait for a writer that may never come.
unique_fd OpenReadOnly(const std::filesystem::path& path) {
    if (path.empty())
        return unique_fd();
    return unique_fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

bool Exists(const std::filesystem::path& path) {
    std::error_code error;
    auto type = std::filesystem::status(path, error).type();
    return type != std::filesystem::file_type::none && type != std::filesystem::file_type::not_found;
}

std::filesystem::path Absolute(const std::filesystem::path& path) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute;
}

}  // namespace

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

GcdFileWatchTask::~GcdFileWatchTask() {
    SyncClose();
}

// Until installed the source is only suspended; one dropped on the way leaves the kernel watch
// before its descriptor closes.
struct GcdFileWatchTask::OpenedWatch {
    OpenedWatch() = default;
    OpenedWatch(OpenedWatch&&) noexcept = default;
    OpenedWatch& operator=(OpenedWatch&&) = delete;
    ~OpenedWatch() {
        if (source)
            source->cancel();
    }

    unique_fd descriptor;
    std::shared_ptr<VnodeSource> source;  // null when neither the file nor its directory opens
    bool watchingFile = false;
};

void GcdFileWatchTask::StartWatch() {
    InstallWatch(OpenWatch());
}

GcdFileWatchTask::OpenedWatch GcdFileWatchTask::OpenWatch() const {
    OpenedWatch watch;
    auto executor = m_waitExecutor.lock();
    if (!executor)
        return watch;
    watch.watchingFile = true;
    watch.descriptor = OpenReadOnly(m_filePath);
    if (!watch.descriptor) {
        watch.watchingFile = false;
        watch.descriptor = OpenReadOnly(m_directoryPath);
    }
    if (watch.descriptor) {
        watch.source =
            VnodeSource::create(watch.descriptor.get(), kWatchedEvents, executor->GetWaitTaskDispatchQueue());
    }
    return watch;
}

void GcdFileWatchTask::InstallWatch(OpenedWatch watch) {
    auto executor = m_waitExecutor.lock();
    if (!executor)
        return;

    std::unique_lock lock(m_mutex);
    if (m_closed)
        return;
    if (!watch.source) {
        m_timer.Start(m_retryDelay, std::chrono::nanoseconds::zero());
        return;
    }
    // A previous watch is closed before its descriptor, once the mutex is released.
    WaitTask previousWait = std::move(m_wait);
    unique_fd previousDescriptor = std::move(m_descriptor);
    m_descriptor = std::move(watch.descriptor);
    std::weak_ptr<VnodeSource> weakSource = watch.source;
    m_wait = CreateWaitTask(executor, std::move(watch.source),
                            [weak = weak_from_this(), weakSource, watchingFile = watch.watchingFile] {
                                auto self = weak.lock();
                                auto source = weakSource.lock();
                                if (self && source)
                                    self->OnEvent(source->data(), watchingFile);
                            });
    m_wait.Start();
    lock.unlock();
    previousWait.Reset();
}

void GcdFileWatchTask::OnEvent(std::uintptr_t flags, bool watchingFile) {
    if (m_closed)
        return;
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
    // The owner reads the file from the callback: what changes after it began must reach the
    // next watch, so that one is in place first.
    OpenedWatch next = restart ? OpenWatch() : OpenedWatch();
    if (call) {
        m_callback();
        if (m_closed)
            return;
    }
    if (restart) {
        Restart(std::move(next));
    } else {
        Rearm();
    }
}

void GcdFileWatchTask::Restart(OpenedWatch next) {
    WaitTask wait;
    unique_fd descriptor;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        wait = std::move(m_wait);
        descriptor = std::move(m_descriptor);
    }
    wait.Reset();  // from its own callback: cancelled without waiting
    descriptor.reset();
    InstallWatch(std::move(next));
}

void GcdFileWatchTask::Rearm() {
    std::lock_guard lock(m_mutex);
    if (!m_closed)
        m_wait.Start();
}

void GcdFileWatchTask::SyncClose() {
    {
        std::lock_guard lock(m_mutex);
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
    wait.Reset();
    descriptor.reset();
}

}  // namespace sarvik::task
