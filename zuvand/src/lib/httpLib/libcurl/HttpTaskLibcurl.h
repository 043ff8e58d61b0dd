#pragma once
// One request of a libcurl session carried through libcurl: the easy handle configured from the
// request with the library's fixed transport and TLS policy, the response body and headers
// collected as they arrive, and at the end the response with status, timings, certificate
// dates, the server's address and an error description.
//
//   auto task = std::make_unique<HttpTaskLibcurl>(request, 7, callback);
//   task->SetProxy("proxy.example:8080");
//   curl_multi_add_handle(multi, task->Handle()->Get());
//   ... when libcurl reports the transfer done with `code` ...
//   callback(task->GetTaskResult(code));
//
// The body may grow to the request's MaxBodyBytes; past it the transfer ends with
// CURLE_WRITE_ERROR (CURLE_FILESIZE_EXCEEDED when the server declares the length first). The
// headers may grow to kMaxHeaderBytes in all; past it the transfer ends with CURLE_WRITE_ERROR.
// A request's body is sent again from its start when a 307 or 308 redirect asks for it.
//
// The certificate dates are those of the server's certificate on the connection the response
// came on: from libcurl's certificate information after a handshake, from the connection's TLS
// state when the transfer used a kept connection.
//
// For every request whose revocation mode is not off the server's chain is checked a second
// time inside the TLS handshake, so a refused server never receives a byte of the request; the
// refusal is reported as CURLE_SSL_CONNECT_ERROR with the verifier's reason as its message.
//
// Owned by its session's task table; configured on the caller's thread, then driven only by the
// session's event-loop thread, with the session mutex held for state and proxy changes. Once its
// handle has left the multi handle, the task goes to the default executor, which makes its
// response there and releases it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "src/lib/httpLib/HttpResponse.h"
#include "src/lib/httpLib/HttpSession.h"
#include "src/lib/httpLib/HttpTypes.h"
#include "src/lib/httpLib/certVerifier/HandshakeCertCheck.h"
#include "src/lib/httpLib/libcurl/CurlEasyHandle.h"
#include "src/lib/httpLib/libcurl/HttpTaskLibcurlState.h"

namespace telemetry {

class HttpTaskLibcurl {
public:
    using Callback = HttpSession::ResponseCallback;

    // The follow-up limit of redirects, all of which must be https.
    static constexpr long kMaxRedirects = 5;
    // The most header bytes a transfer takes, of every response of a redirect chain, trailers
    // included; one byte more ends it as a failure (CURLE_WRITE_ERROR).
    static constexpr std::size_t kMaxHeaderBytes = 1024 * 1024;

    // One response header line as libcurl delivers it: the name before the first ":", the value
    // from two bytes after it to the line's end, line end kept; a later line of the same name
    // replaces the value. Lines without a name (the status line, the empty line) add nothing.
    static void StoreHeaderLine(std::string_view line, HttpHeaders& headers);

    HttpTaskLibcurl(std::shared_ptr<HttpRequest> request, int32_t taskId, Callback callback);
    HttpTaskLibcurl(const HttpTaskLibcurl&) = delete;
    HttpTaskLibcurl& operator=(const HttpTaskLibcurl&) = delete;

    int32_t TaskId() const { return m_taskId; }
    HttpTaskLibcurlState State() const { return m_state; }
    void SetState(HttpTaskLibcurlState state) { m_state = state; }
    const std::shared_ptr<CurlEasyHandle>& Handle() const { return m_handle; }
    Callback TaskCallback() const { return m_callback; }
    void SetProxyResolveIdentifier(std::optional<uint64_t> id) { m_proxyResolveId = id; }
    std::optional<uint64_t> ProxyResolveIdentifier() const { return m_proxyResolveId; }
    // "host:port"; empty connects directly.
    void SetProxy(const std::string& proxy);
    // CURLOPT_SSL_OPTIONS as given to libcurl.
    long SslOptions() const { return m_sslOptions; }

    // The response for libcurl's result `code`, or for HttpError::kCancelledCode. The body moves
    // into it: once the task has given its response, it has no body left.
    std::shared_ptr<HttpResponse> GetTaskResult(int32_t code);

private:
    void ConfigureHandle();
    void SetMethod();
    void SetHeaders();
    void SetTls();
    void SetReceivers();
    void TraceHeaders() const;
    // The code after the chain's checks; `refusal` gets the verifier's reason when it refused.
    int32_t CertificateStep(int32_t code, std::string& refusal);
    // The server certificate's dates, from libcurl's lines of it.
    void ReadCertificateDates(const curl_certinfo& certInfo);
    void ReadTimings(HttpResponse& response) const;
    void ReadPrimaryIp(HttpResponse& response) const;

    static size_t OnHeader(char* data, size_t size, size_t count, void* task) noexcept;
    static size_t OnBody(char* data, size_t size, size_t count, void* task) noexcept;
    static size_t Discard(char* data, size_t size, size_t count, void* task) noexcept;
    static size_t OnUpload(char* buffer, size_t size, size_t count, void* task) noexcept;
    static int OnUploadSeek(void* task, curl_off_t offset, int origin) noexcept;

    std::shared_ptr<HttpRequest> m_request;
    int32_t m_taskId;
    Callback m_callback;
    std::shared_ptr<CurlEasyHandle> m_handle;
    std::string m_body;
    HttpHeaders m_headers;
    std::string m_proxy;
    std::optional<uint64_t> m_proxyResolveId;
    HttpsCertInfo m_certInfo;
    // The dates the connection of the last response holds; what a kept connection reports.
    std::optional<HttpsCertInfo> m_connectionCertInfo;
    std::size_t m_headerBytes = 0;  // of every header line delivered so far
    HttpTaskLibcurlState m_state = HttpTaskLibcurlState::AwaitingProxy;
    long m_sslOptions = 16;
    std::size_t m_uploaded = 0;                            // bytes of the request body handed to libcurl so far
    std::unique_ptr<HandshakeCertCheck> m_handshakeCheck;  // null when the mode is off
    // The handshake check could not be installed: the chain is re-verified once the transfer ended.
    bool m_verifyAfterTransfer = false;
};

}  // namespace telemetry
