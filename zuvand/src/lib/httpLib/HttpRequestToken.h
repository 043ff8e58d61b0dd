#pragma once
// The cancel handle of one request: what `HttpSession::PerformRequest` gives back.
//
//   auto token = session->PerformRequest(request, onResponse);
//   token->Cancel();   // the callback then reports "Request cancelled", unless already done
//
// Holds its session weakly: a token may outlive the session, and dropping a token does not
// cancel its task. May be cancelled from any thread.

#include <atomic>
#include <cstdint>
#include <memory>

namespace telemetry {

class HttpSession;

class HttpRequestToken {
public:
    HttpRequestToken(int32_t taskId, std::weak_ptr<HttpSession> session);

    int32_t TaskId() const { return m_taskId; }
    bool IsCancelled() const { return m_cancelled.load(); }

    // The first call cancels the task when the session still exists; later calls do nothing.
    void Cancel();

private:
    int32_t m_taskId;
    std::weak_ptr<HttpSession> m_session;
    std::atomic<bool> m_cancelled{false};
};

}  // namespace telemetry
