#pragma once
// An asynchronous HTTP(S) client: requests go in, responses come back later on the default
// executor.
//
//   auto session = HttpSession::MakeSession(loggerGroup, settings, HttpSessionType::Default);
//   auto token = session->PerformRequest(request, [](std::shared_ptr<HttpResponse> response) {...});
//
// Held by shared pointer by its user; tokens hold it weakly. Every operation may be called from
// any thread. A callback runs at most once per task, never from within `PerformRequest` or a
// cancelling call and never under a session lock; callbacks of different tasks may run at the
// same time.

#include <cstdint>
#include <functional>
#include <memory>

#include "src/lib/httpLib/HttpProxyConfig.h"
#include "src/lib/httpLib/HttpRequest.h"
#include "src/lib/httpLib/HttpRequestToken.h"
#include "src/lib/httpLib/HttpResponse.h"
#include "src/lib/httpLib/HttpTypes.h"

namespace sarvik::config {
class Storage;
}
namespace sarvik::log {
class LoggerGroup;
}

namespace telemetry {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    using ResponseCallback = std::function<void(std::shared_ptr<HttpResponse>)>;

    virtual ~HttpSession();

    // Starts the transfer asynchronously.
    virtual std::shared_ptr<HttpRequestToken> PerformRequest(std::shared_ptr<HttpRequest> request,
                                                             ResponseCallback callback) = 0;
    virtual void CancelTask(int32_t taskId) = 0;
    // Also cancels the session's pending proxy resolutions.
    virtual void CancelAllTasks() = 0;
    // The proxy configuration of later requests.
    virtual void SetProxyConfig(const HttpProxyConfig& config) = 0;

    // Either pointer may be empty: without a settings storage the options keep their defaults.
    // Defined by the libcurl session, the only kind there is.
    static std::shared_ptr<HttpSession> MakeSession(std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup,
                                                    std::shared_ptr<sarvik::config::Storage> settings,
                                                    HttpSessionType type);

    static void ApplySessionSslRevocationCheck(HttpRequest& request, SslRevocationCheckMode mode);
};

}  // namespace telemetry
