#pragma once
// One HTTP(S) request as a caller describes it to an `HttpSession`.
//
//   auto request = std::make_shared<HttpRequest>("https://host/path", HttpMethod::Get);
//   request->SetHeaderField("Content-Type", "application/json");
//   session->PerformRequest(request, onResponse);
//
// Shared between the caller, the session and the response; fill it in before handing it to
// the session, which only reads it (and sets the revocation mode when it is performed).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "src/lib/httpLib/HttpTypes.h"

namespace telemetry {

class HttpRequest {
public:
    static constexpr uint32_t kDefaultTimeoutMs = 30000;
    static constexpr uint32_t kDefaultConnectTimeoutMs = 30000;
    static constexpr uint32_t kDefaultDnsCacheTimeoutSeconds = 60;
    // A response body past this fails the transfer: a server must not grow the process at will.
    static constexpr std::size_t kDefaultMaxBodyBytes = 64 * 1024 * 1024;

    explicit HttpRequest(std::string url, HttpMethod method = HttpMethod::Get);

    const std::string& Url() const { return m_url; }
    HttpMethod Method() const { return m_method; }
    const HttpHeaders& Headers() const { return m_headers; }
    const std::string& GetBodyString() const { return m_body; }
    const std::string& GetBearerToken() const { return m_bearerToken; }
    std::string_view GetUserAgent() const { return m_userAgent; }
    HttpIpResolve IpResolveType() const { return m_ipResolve; }
    uint32_t TimeoutMs() const { return m_timeoutMs; }
    uint32_t ConnectTimeoutMs() const { return m_connectTimeoutMs; }
    uint32_t DnsCacheTimeout() const { return m_dnsCacheTimeoutSeconds; }
    std::size_t MaxBodyBytes() const { return m_maxBodyBytes; }
    bool OnlyMetrics() const { return m_onlyMetrics; }
    bool Verbose() const { return m_verbose; }
    SslRevocationCheckMode GetSslRevocationCheckMode() const { return m_revocationMode; }

    // Inserts the header or replaces its value; names are case-sensitive.
    void SetHeaderField(std::string name, std::string_view value);
    void SetBody(std::string body) { m_body = std::move(body); }
    void SetBearerToken(std::string token) { m_bearerToken = std::move(token); }
    void SetUserAgent(std::string userAgent) { m_userAgent = std::move(userAgent); }
    void SetIpResolveType(HttpIpResolve resolve) { m_ipResolve = resolve; }
    void SetTimeoutMs(uint32_t milliseconds) { m_timeoutMs = milliseconds; }
    void SetConnectTimeoutMs(uint32_t milliseconds) { m_connectTimeoutMs = milliseconds; }
    void SetDnsCacheTimeout(uint32_t seconds) { m_dnsCacheTimeoutSeconds = seconds; }
    // The largest response body the transfer takes; one byte more ends it as a failure.
    void SetMaxBodyBytes(std::size_t bytes) { m_maxBodyBytes = bytes; }
    // The transfer is made for its timing only; the body is discarded.
    void SetOnlyMetrics(bool onlyMetrics) { m_onlyMetrics = onlyMetrics; }
    // libcurl's own tracing of the transfer.
    void SetVerbose(bool verbose) { m_verbose = verbose; }
    void SetSslRevocationCheckMode(SslRevocationCheckMode mode) { m_revocationMode = mode; }

    // "GET" ... "CONNECT"; empty for a value outside the enumeration.
    std::string_view MethodString() const;
    // A URL without a scheme counts as HTTPS.
    bool IsHttps() const;

private:
    std::string m_url;
    HttpMethod m_method;
    HttpHeaders m_headers;
    HttpIpResolve m_ipResolve = HttpIpResolve::Whatever;
    std::string m_bearerToken;
    std::string m_body;
    // Owned, not a view: the request outlives whatever text the caller built it from.
    std::string m_userAgent;
    uint32_t m_timeoutMs = kDefaultTimeoutMs;
    uint32_t m_connectTimeoutMs = kDefaultConnectTimeoutMs;
    uint32_t m_dnsCacheTimeoutSeconds = kDefaultDnsCacheTimeoutSeconds;
    std::size_t m_maxBodyBytes = kDefaultMaxBodyBytes;
    bool m_onlyMetrics = false;
    bool m_verbose = false;
    SslRevocationCheckMode m_revocationMode = SslRevocationCheckMode::SoftFail;
};

}  // namespace telemetry
