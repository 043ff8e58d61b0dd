/*
 * Passes a token's first cancellation on to its session, if that still exists.
 */
#include "src/lib/httpLib/HttpRequestToken.h"

#include "src/lib/httpLib/HttpSession.h"

namespace telemetry {

HttpRequestToken::HttpRequestToken(int32_t taskId, std::weak_ptr<HttpSession> session)
    : m_taskId(taskId), m_session(std::move(session)) {}

void HttpRequestToken::Cancel() {
    // The atomic exchange lets just one of several racing callers through.
    if (m_cancelled.exchange(true)) {
        return;
    }
    if (const auto session = m_session.lock()) {
        session->CancelTask(m_taskId);
    }
}

}  // namespace telemetry
