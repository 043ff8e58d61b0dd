/*
 * Sends one signed GET and turns its answer into a completion, another attempt or nothing.
 * CreateAndSendUemRequest checks the configuration, signs the request and arms the start timer;
 * the timer runs StartCurrentRequest, and HandleResponse then goes either to Complete, which
 * queues the callback, or to Retry, which arms the same timer again. The flag, the request pointer
 * and the callback describe the active request and are guarded by the mutex. The request pointer
 * also serves as identity, telling a current response from a stale one. Timer and response
 * functions take that mutex themselves, so code that waits for them must release it first.
 */
#include "src/lib/vantleConnector/macos/VantleConnectorUemClientMacos.h"

#include <array>
#include <string_view>
#include <utility>

#include "sarvik/base/SourceLocation.h"
#include "src/lib/tlmTask/TlmTask.h"
#include "src/lib/vantleConnector/VantleConnectorLogger.h"
#include "src/lib/vantleConnector/macos/HmacSha256.h"
#include "src/lib/vantleConnector/macos/UemTokenRequest.h"

namespace telemetry::macos {
namespace {

using sarvik::SourceLocation;

const std::shared_ptr<sarvik::log::Logger>& Log() {
    return VantleConnectorLogger();
}

// A response header's value ends with the line end it came with; a log line shows it without,
// so that one record stays one line.
std::string_view WithoutLineEnd(std::string_view value) {
    // Takes off any run of trailing CR and LF, so "1001\r\n" gives "1001". The result still points
    // into the caller's string and is valid only as long as that string.
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
        value.remove_suffix(1);
    return value;
}

// An absent header reads as an empty value, which lets the signing loop leave its place blank
// instead of failing. The view borrows the map's own string.
std::string_view HeaderValue(const HttpHeaders& headers, std::string_view name) {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string_view() : std::string_view(found->second);
}

}  // namespace

VantleConnectorUemClientMacos::VantleConnectorUemClientMacos(std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup,
                                                             std::shared_ptr<sarvik::config::Storage> settings,
                                                             std::chrono::milliseconds retryDelayStep)
    : m_retryDelayStep(retryDelayStep) {
    // Has to come before the session is made, because the group pointer is moved into it there.
    if (loggerGroup)
        loggerGroup->AddLogger(Log());
    m_session = HttpSession::MakeSession(std::move(loggerGroup), std::move(settings), HttpSessionType::Default);
    const auto executor = TlmTask::GetExecutor();
    m_completionTask = sarvik::task::CreateWorkTask<void(RequestCallback, TlmStatus, std::string)>(
        executor, [](RequestCallback callback, TlmStatus status, std::string text) {
            // The caller may have given no callback. The function captures nothing of the client,
            // so it runs without the mutex or any member.
            if (callback)
                callback(status, text);
        });
    // The destructor closes the timer before anything it touches goes.
    m_startTimer = sarvik::task::CreateTimerTask(executor, [this] { StartCurrentRequest(); });
}

VantleConnectorUemClientMacos::~VantleConnectorUemClientMacos() {
    {
        // Stopped under the mutex, so this cannot interleave with code arming the timer.
        platform::thread::MutexLock lock(m_mutex);
        m_startTimer.Stop();
    }
    // Both resets come after the mutex is released: a timer function already running needs it in
    // StartCurrentRequest and could not finish while it was held here.
    m_completionTask.Reset();
    m_startTimer.Reset();
}

// Each refusal returns before a member is written, so after InvalidParam the client is still idle
// and the callback was not taken. The request object is built early but stays local until every
// check has passed.
TlmStatus VantleConnectorUemClientMacos::CreateAndSendUemRequest(const VantleConfigMacos& config,
                                                                 RequestCallback callback) {
    platform::thread::MutexLock lock(m_mutex);
    Log()->Debug(SourceLocation::Current(), "VantleConnectorUemClient creating new token request");
    if (m_requestInProgress) {
        Log()->Debug(SourceLocation::Current(), "Uem token request already in progress");
        return TlmStatus::InvalidState;
    }
    if (config.baseUrl.empty()) {
        Log()->Debug(SourceLocation::Current(), "Vantle data missing base URL");
        return TlmStatus::InvalidParam;
    }
    // Both go into the URL and the headers as they are.
    if (!uemTokenRequest::IsValidBaseUrl(config.baseUrl)) {
        Log()->Debug(SourceLocation::Current(), "Vantle data base URL is not a host with an optional port");
        return TlmStatus::InvalidParam;
    }
    const std::string url = uemTokenRequest::TokenUrl(config.baseUrl, config.deviceUdid, kPackageId);
    auto request = std::make_shared<HttpRequest>(url, HttpMethod::Get);
    request->SetMaxBodyBytes(4 * 1024 * 1024);  // a token reply is a few KiB; a server sending more is failing
    // Read once: the same time goes into the Date header, the signature and each later attempt.
    const auto now = GetCurrentTime();
    if (config.deviceUdid.empty() || url.empty()) {
        Log()->Debug(SourceLocation::Current(), "Vantle data missing header params");
        return TlmStatus::InvalidParam;
    }
    if (!uemTokenRequest::IsValidDeviceUdid(config.deviceUdid)) {
        Log()->Debug(SourceLocation::Current(), "Vantle data device udid is not 1 to 128 of [A-Za-z0-9._-]");
        return TlmStatus::InvalidParam;
    }
    // Headers the signature covers must be set before their values are gathered below.
    request->SetHeaderField("Content-Type", "application/json");
    request->SetHeaderField("qn-auth-signature-version", kSignatureVersion);
    request->SetHeaderField("qn-auth-signature-method", "HMAC-SHA256");
    request->SetHeaderField("qn-auth-realm", "device");
    request->SetHeaderField("qn-device-uid", config.deviceUdid);
    request->SetHeaderField("qn-auth-group-id", "com.aerivon.mac.agent");
    request->SetHeaderField("Date", uemTokenRequest::DateHeader(now));
    if (config.hmacKey.empty()) {
        Log()->Debug(SourceLocation::Current(), "Vantle data missing hmac or header params");
        return TlmStatus::InvalidParam;
    }
    // The values follow the order of kSignedHeaders, not the order in which the headers were set.
    // Those not set by now count as empty, and headers added after this loop do not enter the
    // signature.
    std::array<std::string_view, 9> signedValues{};
    for (std::size_t i = 0; i < signedValues.size(); ++i)
        signedValues[i] = HeaderValue(request->Headers(), uemTokenRequest::kSignedHeaders[i]);
    const std::string signature =
        HmacSha256().Sign(config.hmacKey, uemTokenRequest::StringToSign(signedValues, config.deviceUdid, url));
    // Gives for example "UDID-1:" followed by the Base64 signature. A valid identifier holds no
    // colon, so the first one marks where the signature starts.
    request->SetHeaderField("Authorization", config.deviceUdid + ":" + signature);
    request->SetHeaderField("Accept-Language", "iv");
    request->SetHeaderField("x-aeri-von-authtoken", "");

    m_callback = std::move(callback);
    m_currentRequest = std::move(request);
    m_retryCount = 0;
    m_requestInProgress = true;
    // The zero delay moves the first attempt onto the executor. StartCurrentRequest takes the
    // mutex held here, so it cannot be called directly.
    m_startTimer.Start(std::chrono::nanoseconds(0), std::chrono::nanoseconds(0));
    return TlmStatus::Success;
}

void VantleConnectorUemClientMacos::StartCurrentRequest() {
    platform::thread::MutexLock lock(m_mutex);
    if (m_requestInProgress && m_currentRequest) {
        // Runs with the mutex held, so a replacement for SendHttpRequest must not call back into a
        // method that locks it. The member keeps its pointer, which HandleResponse compares later.
        SendHttpRequest(m_currentRequest);
        return;
    }
    // The timer fired with no request behind it; clearing all three leaves the client ready for a
    // new one.
    Log()->Debug(SourceLocation::Current(), "Attempting to start UEM request but none is currently in progress");
    m_requestInProgress = false;
    m_callback = nullptr;
    m_currentRequest.reset();
}

void VantleConnectorUemClientMacos::SendHttpRequest(std::shared_ptr<HttpRequest> request) {
    if (!m_session)
        return;
    (void)m_session->PerformRequest(std::move(request),
                                    [weak = weak_from_this()](std::shared_ptr<HttpResponse> response) {
                                        // A response that comes after the client has gone is
                                        // dropped; otherwise the locked pointer keeps the client
                                        // alive until the handler returns.
                                        if (const auto self = weak.lock())
                                            self->HandleResponse(response);
                                    });
}

std::chrono::system_clock::time_point VantleConnectorUemClientMacos::GetCurrentTime() const {
    return std::chrono::system_clock::now();
}

void VantleConnectorUemClientMacos::HandleResponse(const std::shared_ptr<HttpResponse>& response) {
    platform::thread::MutexLock lock(m_mutex);
    if (!response)
        return;
    // A transfer abandoned by CancelRequest reports late; it belongs to no request of ours now.
    if (!m_requestInProgress || response->request != m_currentRequest) {
        Log()->Debug(SourceLocation::Current(), "Response of an abandoned UEM request ignored");
        return;
    }
    Log()->Debug(SourceLocation::Current(), "Response from UEM http request, http status: {}, status code: {}",
                 static_cast<int>(response->error.kind), response->statusCode);
    // Looked at before the status code, which says nothing useful when the transfer itself failed.
    if (response->error.kind != HttpErrorKind::None) {
        Retry();
        return;
    }
    const long status = response->statusCode;
    if (status >= 200 && status <= 299) {
        Log()->Info(SourceLocation::Current(), "UEM device server request returned success, content length {} bytes",
                    response->body.size());
        Complete(TlmStatus::Success, response->body);
        return;
    }
    // A 403 is judged by its headers. Both must be present before the code is looked at; without
    // them it is retried like any other failure.
    if (status == 403) {
        const auto qnStatus = response->headers.find(std::string_view("x-qn-status"));
        if (qnStatus == response->headers.end()) {
            Log()->Debug(SourceLocation::Current(),
                         "UEM device service API rejected; response is missing 'x-qn-status' header");
            Retry();
            return;
        }
        const auto qnMessage = response->headers.find(std::string_view("x-qn-error-message"));
        if (qnMessage == response->headers.end()) {
            Log()->Debug(SourceLocation::Current(),
                         "UEM device service API rejected; response is missing 'x-qn-error-message' header");
            Retry();
            return;
        }
        Log()->Info(SourceLocation::Current(), "UEM device service API rejected; QN status: {}, QN error message: {}",
                    WithoutLineEnd(qnStatus->second), WithoutLineEnd(qnMessage->second));
        // Compared by prefix because the value may still carry its line end: "1001\r\n" matches
        // here but would fail an equality test. Sending the same request again would repeat the
        // same signature, so this ends at once.
        if (qnStatus->second.starts_with("1001")) {
            Log()->Debug(SourceLocation::Current(), "HMAC is expired, retry request after vantle config update");
            Complete(TlmStatus::AuthenticateFail, {});
            return;
        }
        Retry();
        return;
    }
    Log()->Debug(SourceLocation::Current(), "Error calling UEM device service, http status {}", status);
    Retry();
}

// Counts the failure first, then decides. With the default step of 2000 ms, the first failure
// waits 2 s and the second 4 s; the third reaches the limit of 3 and completes with
// TooManyRequests.
void VantleConnectorUemClientMacos::Retry() {
    ++m_retryCount;
    if (m_retryCount >= m_maxAttempts) {
        Log()->Info(SourceLocation::Current(), "Failed to retrieve JWT from UEM device server, retried {} times",
                    m_retryCount);
        Complete(TlmStatus::TooManyRequests, {});
        return;
    }
    Log()->Debug(SourceLocation::Current(), "Retrying UEM request, retries left: {}", m_maxAttempts - m_retryCount);
    m_startTimer.Start(m_retryDelayStep * m_retryCount, std::chrono::nanoseconds(0));
}

// The callback is only queued here, with a copy of the function. By the time it can take the mutex
// the client is idle again, so it may start the next request itself.
void VantleConnectorUemClientMacos::Complete(TlmStatus status, std::string text) {
    m_currentRequest.reset();
    m_requestInProgress = false;
    m_completionTask.Submit(m_callback, status, std::move(text));
    m_callback = nullptr;
}

void VantleConnectorUemClientMacos::CancelRequest() {
    platform::thread::MutexLock lock(m_mutex);
    Log()->Debug(SourceLocation::Current(), "VantleConnectorUemClientMacos cancel request");
    if (!m_requestInProgress) {
        Log()->Debug(SourceLocation::Current(), "No request active");
        return;
    }
    // Keeps an armed retry from starting; an attempt already running is waited for below.
    m_startTimer.Stop();
    // Abandoned before the mutex is let go, so a response or timer that comes in between finds
    // nothing to complete and the callback is never called.
    m_currentRequest.reset();
    m_callback = nullptr;
    m_requestInProgress = false;
    // Released before the session is cancelled and the tasks are waited for, because attempts and
    // responses take this mutex and would otherwise deadlock with the wait.
    lock.unlock();
    if (m_session)
        m_session->CancelAllTasks();
    m_startTimer.Sync();
    m_completionTask.Sync();
}

// Replaces the callback for a completion not yet queued; one that Complete has already submitted
// keeps its own copy. Set while idle, it is overwritten by the next CreateAndSendUemRequest.
void VantleConnectorUemClientMacos::SetRequestCallback(RequestCallback callback) {
    platform::thread::MutexLock lock(m_mutex);
    m_callback = std::move(callback);
}

}  // namespace telemetry::macos
