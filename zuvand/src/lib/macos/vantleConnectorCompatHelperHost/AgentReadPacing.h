#pragma once
// Paces the helper host's reads of the agent's socket. After a Disconnected the host reads again
// at once, so that it reconnects for the agent's next data; an agent that closes each connection
// at once (pushing its configuration first or not) would then have it reconnect as fast as it
// can, each round a reply to the service. A Disconnected that comes within the retry interval of
// the read that made the connection pauses reads for that interval instead, and a read asked for
// meanwhile (a command of the service) is the one made when the pause ends.
//
//   AgentReadPacing pacing(TlmTask::GetExecutor(), [transport] { transport->ReadFromVantle(); });
//   pacing.Read();                                    // a command: now, or at the pause's end
//   pacing.ReadAfterDisconnected(retryInterval);      // the agent closed the connection
//   pacing.Stop();                                    // no read after this returns
//
// Owned by the host; any thread. The read runs on the caller's thread, or on the executor's timer
// queue at the end of a pause, never with the pacing's mutex held. Stop waits for a read that the
// end of a pause began.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/thread/Mutex.h"
#include "sarvik/task/TaskExecutor.h"
#include "sarvik/task/TimerTask.h"

namespace telemetry {

class AgentReadPacing {
public:
    using Clock = std::chrono::steady_clock;

    AgentReadPacing(const std::shared_ptr<sarvik::task::TaskExecutor>& executor, std::function<void()> read);
    ~AgentReadPacing();
    AgentReadPacing(const AgentReadPacing&) = delete;
    AgentReadPacing& operator=(const AgentReadPacing&) = delete;

    void Read() EXCLUDES(m_mutex);
    void ReadAfterDisconnected(std::chrono::milliseconds retryInterval) EXCLUDES(m_mutex);
    void Stop() EXCLUDES(m_mutex);

private:
    void EndPause() EXCLUDES(m_mutex);

    const std::function<void()> m_read;
    platform::thread::Mutex m_mutex;
    // When the read after the last Disconnected was made: that read made a new connection.
    std::optional<Clock::time_point> m_reconnected GUARDED_BY(m_mutex);
    bool m_paused GUARDED_BY(m_mutex) = false;
    bool m_stopped GUARDED_BY(m_mutex) = false;
    sarvik::task::TimerTask m_pauseEnd;
};

}  // namespace telemetry
