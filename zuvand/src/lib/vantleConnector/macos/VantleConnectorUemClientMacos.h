#pragma once
// Fetches the device token (a JSON Web Token) from the management server for the macOS agent
// connector: one signed HTTPS GET built from the agent's configuration, sent through the HTTP
// library, retried on a timer, and its outcome handed to the caller as a status and the reply.
//
//   auto client = std::make_shared<VantleConnectorUemClientMacos>(loggerGroup, settings);
//   client->CreateAndSendUemRequest(config, [](TlmStatus status, const std::string& reply) {
//       // Success with the body, AuthenticateFail (the agent's key expired), TooManyRequests
//   });
//
// Results: Success with the body for a 2xx; AuthenticateFail at once for a 403 whose
// "x-qn-status" begins with "1001"; every other outcome is retried after retryDelayStep x the
// number of failures so far, and the third failure gives TooManyRequests. The same request,
// with the date and signature of its first attempt, is sent each time. Only one request is in
// flight; the agent's server address and device identifier are taken only in their safe forms
// (InvalidParam, nothing sent, otherwise). The key is never logged or kept past the signature.
//
// Must be made with std::make_shared. One mutex guards all state. CreateAndSendUemRequest and
// CancelRequest may be called on any thread; attempts and responses run on the default
// executor; the callback runs there too, through a work task, never under the mutex. The
// response handler holds the client weakly. CancelRequest and the destructor must not be called
// from the callback.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/thread/Mutex.h"
#include "sarvik/config/Storage.h"
#include "sarvik/log/LoggerGroup.h"
#include "sarvik/task/TimerTask.h"
#include "sarvik/task/WorkTask.h"
#include "src/lib/httpLib/HttpRequest.h"
#include "src/lib/httpLib/HttpResponse.h"
#include "src/lib/httpLib/HttpSession.h"
#include "src/lib/utils/TlmStatus.h"
#include "src/lib/vantleConnector/macos/VantleConfigMacos.h"

namespace telemetry::macos {

class VantleConnectorUemClientMacos : public std::enable_shared_from_this<VantleConnectorUemClientMacos> {
public:
    using RequestCallback = std::function<void(TlmStatus status, const std::string& reply)>;

    static constexpr std::uint32_t kMaxAttempts = 3;
    static constexpr std::chrono::milliseconds kRetryDelayStep{2000};
    static constexpr const char* kSignatureVersion = "1";
    static constexpr const char* kPackageId = "com.aerivon.telemetry";

    // Either pointer may be empty; the settings go to the HTTP session for its options.
    VantleConnectorUemClientMacos(std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup,
                                  std::shared_ptr<sarvik::config::Storage> settings,
                                  std::chrono::milliseconds retryDelayStep = kRetryDelayStep);
    virtual ~VantleConnectorUemClientMacos();
    VantleConnectorUemClientMacos(const VantleConnectorUemClientMacos&) = delete;
    VantleConnectorUemClientMacos& operator=(const VantleConnectorUemClientMacos&) = delete;

    // Success: the request is started and the callback will be called once. InvalidState: one is
    // in progress. InvalidParam: the configuration lacks a value or holds an unsafe one.
    virtual TlmStatus CreateAndSendUemRequest(const VantleConfigMacos& config, RequestCallback callback);
    // One attempt of the current request (the start timer's function).
    virtual void StartCurrentRequest();
    virtual void SendHttpRequest(std::shared_ptr<HttpRequest> request);
    // The time the "Date" header carries.
    virtual std::chrono::system_clock::time_point GetCurrentTime() const;

    // Abandons the request in progress; its callback is not called, and its transfer's late
    // report is ignored. Waits for a running attempt and a running callback.
    void CancelRequest();
    void SetRequestCallback(RequestCallback callback);

private:
    void HandleResponse(const std::shared_ptr<HttpResponse>& response) EXCLUDES(m_mutex);
    void Retry() REQUIRES(m_mutex);
    void Complete(TlmStatus status, std::string text) REQUIRES(m_mutex);

    mutable platform::thread::Mutex m_mutex;
    bool m_requestInProgress GUARDED_BY(m_mutex) = false;
    std::shared_ptr<HttpRequest> m_currentRequest GUARDED_BY(m_mutex);
    const std::uint32_t m_maxAttempts = kMaxAttempts;
    const std::chrono::milliseconds m_retryDelayStep;
    std::uint32_t m_retryCount GUARDED_BY(m_mutex) = 0;
    std::shared_ptr<HttpSession> m_session;
    sarvik::task::WorkTask<void(RequestCallback, TlmStatus, std::string)> m_completionTask;
    sarvik::task::TimerTask m_startTimer;
    RequestCallback m_callback GUARDED_BY(m_mutex);
};

}  // namespace telemetry::macos
