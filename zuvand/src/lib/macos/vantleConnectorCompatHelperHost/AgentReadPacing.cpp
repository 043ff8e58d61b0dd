/*
 * Decides under the mutex whether a read may run and calls m_read only after releasing it, so a
 * read can ask for the next one without deadlock. While m_paused is set, requests return at once,
 * because the read in EndPause stands for them.
 */
#include "src/lib/macos/vantleConnectorCompatHelperHost/AgentReadPacing.h"

#include <utility>

namespace telemetry {

AgentReadPacing::AgentReadPacing(const std::shared_ptr<sarvik::task::TaskExecutor>& executor,
                                 std::function<void()> read)
    : m_read(std::move(read)) {
    // The timer never outlives the pacing: Stop, at the latest in the destructor, closes it.
    m_pauseEnd = sarvik::task::CreateTimerTask(executor, [this] { EndPause(); });
}

AgentReadPacing::~AgentReadPacing() {
    Stop();
}

void AgentReadPacing::Read() {
    {
        platform::thread::MutexLock lock(m_mutex);
        if (m_stopped || m_paused)
            return;
    }
    m_read();
}

void AgentReadPacing::ReadAfterDisconnected(std::chrono::milliseconds retryInterval) {
    {
        platform::thread::MutexLock lock(m_mutex);
        if (m_stopped || m_paused)
            return;
        const auto now = Clock::now();
        // With an interval of 1000 ms, a reconnect at 0 and a disconnect at 300 pause reads until
        // about 1300. The first disconnect has no earlier reconnect and reads at once.
        if (m_reconnected && now - *m_reconnected < retryInterval) {
            m_paused = true;
            m_pauseEnd.Start(retryInterval, std::chrono::nanoseconds(0));
            return;
        }
        m_reconnected = now;
    }
    m_read();
}

void AgentReadPacing::EndPause() {
    {
        platform::thread::MutexLock lock(m_mutex);
        if (m_stopped)
            return;
        m_paused = false;
        // The read below counts as a reconnect, so a connection closed again within the interval
        // starts another pause.
        m_reconnected = Clock::now();
    }
    m_read();
}

void AgentReadPacing::Stop() {
    {
        platform::thread::MutexLock lock(m_mutex);
        m_stopped = true;
    }
    // Done without the mutex, since Reset waits for a running EndPause, which needs it. m_stopped
    // is set first so that an EndPause that has not yet checked it makes no read.
    m_pauseEnd.Reset();
}

}  // namespace telemetry
