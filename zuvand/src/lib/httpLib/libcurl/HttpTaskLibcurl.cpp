// Configuring one easy handle from a request and turning its outcome into a response.
#include "src/lib/httpLib/libcurl/HttpTaskLibcurl.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/security/TrustSettings.h"
#include "sarvik/base/SourceLocation.h"
#include "src/lib/httpLib/CurlCallbackGuard.h"
#include "src/lib/httpLib/HttpLibDiag.h"
#include "src/lib/httpLib/certVerifier/ConnectionCertDates.h"
#include "src/lib/httpLib/libcurl/CurlResultMessage.h"
#include "src/lib/httpLib/libcurl/HttpUrlLibcurl.h"
#include "src/lib/utils/TimeUtil.h"

namespace telemetry {
namespace {

// Builds a libcurl easy handle from one HttpRequest, collects what the transfer delivers and turns
// the end of it into one HttpResponse. The constructor sets every option; SetProxy may then name a
// proxy before the transfer starts. While it runs, libcurl calls the static callbacks with the
// task as their context, and these fill the headers, body, upload position and certificate dates.
// GetTaskResult comes last: it settles the certificate verdict first, since that can replace the
// result code, then adds status, timings and address. Options and callbacks hold pointers into the
// task, so it must stay at one address until its transfer is over.
const std::shared_ptr<sarvik::log::Logger>& Log() {
    return HttpLibDiag();
}

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char holds for bytes above 127 where char is signed.
std::string Lowered(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

// Credentials must not reach the log, not even at trace level.
bool IsSecretHeader(std::string_view name) {
    // The match is wide on purpose of the two substring tests: "X-Session-Token" is masked through
    // "token", and so is a harmless "X-Author" through "auth". Comparing in lower case matters
    // because header names are case-insensitive.
    const std::string lowered = Lowered(name);
    return lowered == "authorization" || lowered == "proxy-authorization" || lowered == "cookie" ||
           lowered.find("token") != std::string::npos || lowered.find("auth") != std::string::npos;
}

// Each mode keeps the system's certificate store as a source of anchors and differs only in
// revocation. The two revocation flags act in libcurl's Schannel back end; for the modes other
// than Off, SetTls also hands the mode to its own handshake check.
long SslOptionsFor(SslRevocationCheckMode mode) {
    switch (mode) {
        case SslRevocationCheckMode::Off:
            return CURLSSLOPT_NATIVE_CA | CURLSSLOPT_NO_REVOKE;
        case SslRevocationCheckMode::SoftFail:
            return CURLSSLOPT_NATIVE_CA | CURLSSLOPT_REVOKE_BEST_EFFORT;
        default:
            return CURLSSLOPT_NATIVE_CA;
    }
}

// The value of a libcurl certificate field "Name: value".
std::string_view FieldValue(std::string_view line) {
    // Only the first colon separates name from value, so the colons of a time survive: "Start
    // date: Jan 1 10:20:30 2030 GMT" gives "Jan 1 10:20:30 2030 GMT". A line without a colon gives
    // an empty view. The result points into the caller's text and must not outlive it.
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return {};
    line.remove_prefix(colon + 1);
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    return line;
}

// curl_version_info assembles its whole record on every call, and the version stays while the
// process runs.
const std::string& DefaultUserAgent() {
    static const std::string userAgent = std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version;
    return userAgent;
}

// If libcurl cannot supply the value, the result stays 0, which ReadTimings treats as a phase that
// was not measured.
double InfoSeconds(CURL* handle, CURLINFO info) {
    double seconds = 0;
    curl_easy_getinfo(handle, info, &seconds);
    return seconds;
}

}  // namespace

// A failed handle creation does not throw: the task stays unconfigured, and GetTaskResult later
// reports CURLE_FAILED_INIT for it. Code that uses the handle in between must allow for null. The
// private pointer refers to the member m_taskId, not to a copy, so the id can be read back from
// the bare handle as long as the task lives.
HttpTaskLibcurl::HttpTaskLibcurl(std::shared_ptr<HttpRequest> request, int32_t taskId, Callback callback)
    : m_request(std::move(request)),
      m_taskId(taskId),
      m_callback(std::move(callback)),
      m_handle(std::make_shared<CurlEasyHandle>()) {
    CURL* handle = m_handle->Get();
    if (handle == nullptr)
        return;
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, m_handle->ErrorBuffer());
    curl_easy_setopt(handle, CURLOPT_PRIVATE, &m_taskId);
    ConfigureHandle();
}

// Runs once, from the constructor, after the error buffer is attached. libcurl copies string
// options, so temporaries may be passed here; the post fields, the header list and the callback
// contexts are not copied and must outlive the transfer.
void HttpTaskLibcurl::ConfigureHandle() {
    CURL* handle = m_handle->Get();
    curl_easy_setopt(handle, CURLOPT_URL, m_request->Url().c_str());
    // Applies to a URL without a scheme: "example.com/a" is fetched over https, where libcurl
    // would otherwise guess the scheme from the host name and mostly settle on http.
    curl_easy_setopt(handle, CURLOPT_DEFAULT_PROTOCOL, "https");
    SetMethod();
    SetHeaders();
    if (!m_request->GetBearerToken().empty()) {
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
        curl_easy_setopt(handle, CURLOPT_XOAUTH2_BEARER, m_request->GetBearerToken().c_str());
    }
    if (m_request->IpResolveType() == HttpIpResolve::V4)
        curl_easy_setopt(handle, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    else if (m_request->IpResolveType() == HttpIpResolve::V6)
        curl_easy_setopt(handle, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V6);
    // Zero has a special meaning to libcurl in each of these three: no limit for the whole
    // transfer, its own default for connecting, and no caching of resolved names.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(m_request->TimeoutMs()));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_request->ConnectTimeoutMs()));
    curl_easy_setopt(handle, CURLOPT_DNS_CACHE_TIMEOUT, static_cast<long>(m_request->DnsCacheTimeout()));
    SetTls();
    // Direct unless SetProxy names a proxy: libcurl's own look at the proxy environment variables
    // would bypass the resolution and the system-proxy setting, and its look at no_proxy would
    // send a request the resolution gave a proxy around it.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
    curl_easy_setopt(handle, CURLOPT_PROXYAUTH, CURLAUTH_NEGOTIATE);
    // Empty user and password: Negotiate then uses the logged-in user's credentials.
    curl_easy_setopt(handle, CURLOPT_PROXYUSERPWD, ":");
    SetReceivers();
    if (m_request->GetUserAgent().empty()) {
        curl_easy_setopt(handle, CURLOPT_USERAGENT, DefaultUserAgent().c_str());
    } else {
        // The copy guarantees the terminating zero that libcurl needs. It may end with this block,
        // because libcurl keeps its own copy of the string.
        const std::string userAgent(m_request->GetUserAgent());
        curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    // A redirect never leaves TLS: a plain http hop would hand the request to anyone on the path.
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals, such as an alarm for name lookup timeouts, which are not
    // usable in a process with several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    if (m_request->Verbose())
        curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    TraceHeaders();
}

// Post and Put set up their bodies themselves and return; the other methods leave the switch and
// reach the shared body step at the end. The reader and seek callbacks are installed before the
// method is chosen, so they are in place whichever branch runs.
void HttpTaskLibcurl::SetMethod() {
    CURL* handle = m_handle->Get();
    const std::string& body = m_request->GetBodyString();
    // libcurl's default reader is the process's standard input; a body is only ever ours.
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, &HttpTaskLibcurl::OnUpload);
    curl_easy_setopt(handle, CURLOPT_READDATA, this);
    // A 307 or 308 sends the body again, from its start.
    curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &HttpTaskLibcurl::OnUploadSeek);
    curl_easy_setopt(handle, CURLOPT_SEEKDATA, this);
    switch (m_request->Method()) {
        case HttpMethod::Get:
            curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
            break;
        case HttpMethod::Post:
            curl_easy_setopt(handle, CURLOPT_POST, 1L);
            // Also for an empty body, which would otherwise be read from the reader, chunked.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            // libcurl keeps this pointer and does not copy the bytes, so the request's body must
            // not change or go away while the transfer runs; m_request holds it. The size given
            // before lets a body contain zero bytes, which would otherwise end it early.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
            return;
        case HttpMethod::Put:
            // An upload takes its bytes from the reader, never from the post fields.
            curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
            // Announces the length up front, so that the server gets a Content-Length; with an
            // unknown size HTTP/1.1 would send the upload chunked. OnUpload then supplies exactly
            // this many bytes.
            curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
            return;
        case HttpMethod::Head:
            curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
            break;
        default: {
            const std::string method(m_request->MethodString());
            // Replaces only the verb in the request line. How libcurl handles the body still
            // follows from the other options, here the post fields set after the switch when there
            // is a body.
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
            break;
        }
    }
    if (!body.empty()) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    }
}

void HttpTaskLibcurl::SetHeaders() {
    sarvik::unique_curl_slist list;
    for (const auto& [name, value] : m_request->Headers()) {
        // "Name:" would take the header off the request; "Name;" sends it with no value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        // curl_slist_append returns the head of the list, or null on failure with the old list
        // intact. Ownership is given up before the call and taken back after it, so the list has
        // one owner throughout; when memory runs out, that one header is dropped and the earlier
        // ones stay.
        curl_slist* head = list.release();
        curl_slist* appended = curl_slist_append(head, line.c_str());
        list.reset(appended != nullptr ? appended : head);
    }
    if (list)
        curl_easy_setopt(m_handle->Get(), CURLOPT_HTTPHEADER, list.get());
    // libcurl reads the list during the transfer without copying it, so the handle's wrapper takes
    // it over and keeps it alive. The option above is set first, while the local still owns the
    // pointer.
    m_handle->SetHeaderList(std::move(list));
}

// Sets libcurl's own verification and then, unless revocation checking is off, adds the check of
// the chain during the handshake. Exactly one of two paths is left for those modes:
// m_handshakeCheck when it could be installed, m_verifyAfterTransfer when it could not.
// CertificateStep reads both.
void HttpTaskLibcurl::SetTls() {
    CURL* handle = m_handle->Get();
    const SslRevocationCheckMode mode = m_request->GetSslRevocationCheckMode();
    m_sslOptions = SslOptionsFor(mode);
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, m_sslOptions);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate match the host name; together with the peer check,
    // a valid chain for another host is refused.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Makes libcurl gather the chain's fields. CertificateStep depends on them for the validity
    // dates and for the check after the transfer.
    curl_easy_setopt(handle, CURLOPT_CERTINFO, 1L);
    // This is a minimum, so TLS 1.3 can still be negotiated. The cipher list below governs the
    // suites up to TLS 1.2; those of 1.3 have an option of their own.
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(handle, CURLOPT_SSL_CIPHER_LIST, "HIGH:!DH:!ADH");
    // libcurl's own check and the re-verification trust the same anchors.
    const auto trust = platform::security::TrustSettings::current();
    curl_easy_setopt(handle, CURLOPT_CAINFO, trust.anchorFile.empty() ? nullptr : trust.anchorFile.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, trust.anchorFolder.empty() ? nullptr : trust.anchorFolder.c_str());
    if (mode == SslRevocationCheckMode::Off)
        return;
    m_handshakeCheck = std::make_unique<HandshakeCertCheck>(mode);
    if (CURLcode installed = m_handshakeCheck->Install(handle); installed != CURLE_OK) {
        Log()->Error(sarvik::SourceLocation::Current(),
                     "Cannot check the certificate chain during the handshake: {}; it is checked after the transfer",
                     curl_easy_strerror(installed));
        // Dropping the check keeps CertificateStep from asking one that never ran; the flag makes
        // it verify the collected chain instead.
        m_handshakeCheck.reset();
        m_verifyAfterTransfer = true;
    }
}

// A request for metrics only throws its body away and insists on a new connection, which it does
// not leave for others, so that the timings include connecting and the TLS handshake. It installs
// no header callback either, and its response therefore has no headers.
void HttpTaskLibcurl::SetReceivers() {
    CURL* handle = m_handle->Get();
    if (m_request->OnlyMetrics()) {
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpTaskLibcurl::Discard);
        curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
        return;
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpTaskLibcurl::OnBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    // A declared length past the limit fails before any of the body comes. A HEAD reply declares
    // the length of a body it does not send.
    if (m_request->Method() != HttpMethod::Head) {
        // The limit is unsigned and may exceed what curl_off_t can hold; without the cap the cast
        // could turn it negative. OnBody still counts the bytes that arrive, since a chunked reply
        // declares no length.
        const auto declaredLimit =
            std::min<std::uint64_t>(m_request->MaxBodyBytes(), std::numeric_limits<curl_off_t>::max());
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(declaredLimit));
    }
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HttpTaskLibcurl::OnHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
}

void HttpTaskLibcurl::TraceHeaders() const {
    // Asking for the level first saves the loop and its name comparisons on every request when
    // tracing is off.
    if (m_request->Headers().empty() || !Log()->ShouldLog(sarvik::log::Level::Trace))
        return;
    Log()->Trace(sarvik::SourceLocation::Current(), "Request headers:");
    for (const auto& [name, value] : m_request->Headers())
        Log()->Trace(sarvik::SourceLocation::Current(), "  {}: {}", name,
                     IsSecretHeader(name) ? std::string_view("*****") : std::string_view(value));
}

// To be called before the transfer starts. An empty name leaves the empty proxy set by
// ConfigureHandle in place, which means a direct connection.
void HttpTaskLibcurl::SetProxy(const std::string& proxy) {
    Log()->Debug(sarvik::SourceLocation::Current(), "Setting HTTP Task proxy: {}", proxy);
    m_proxy = proxy;
    if (!m_proxy.empty())
        curl_easy_setopt(m_handle->Get(), CURLOPT_PROXY, m_proxy.c_str());
}

void HttpTaskLibcurl::StoreHeaderLine(std::string_view line, HttpHeaders& headers) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return;
    // Skips the colon and the space after it: in "Age: 5" the colon is at 3 and the value starts
    // at 5. The bound matters for a line that ends at its colon: "X:" would give 3 with a size of
    // 2, and substr throws beyond the end.
    const size_t valueStart = std::min(colon + 2, line.size());
    // A name that comes again replaces the earlier value. The table is not emptied between the
    // responses of a redirect chain, so the last response wins, while a name sent only by an
    // earlier one remains.
    headers.insert_or_assign(std::string(line.substr(0, colon)), std::string(line.substr(valueStart)));
}

// libcurl calls this once for each header line, status lines included. A return value other than
// the line's length ends the transfer with a write error, which is how the limit takes effect.
size_t HttpTaskLibcurl::OnHeader(char* data, size_t size, size_t count, void* task) noexcept {
    return GuardCurlCallback(size_t{0}, [&] {
        auto* self = static_cast<HttpTaskLibcurl*>(task);
        const size_t total = size * count;
        // libcurl bounds one block of headers, not trailers nor the blocks of a redirect chain.
        if (total > kMaxHeaderBytes - self->m_headerBytes) {
            Log()->Warn(sarvik::SourceLocation::Current(),
                        "The response headers of task {} are larger than {} bytes; the transfer ends", self->m_taskId,
                        kMaxHeaderBytes);
            return size_t{0};
        }
        // Counted only after the check, so the sum stays at or below the limit and the unsigned
        // subtraction above cannot wrap. It runs on over the whole redirect chain.
        self->m_headerBytes += total;
        const std::string_view line(data, total);
        // A status line: the connection of this response is the transfer's now.
        if (line.starts_with("HTTP/"))
            if (auto dates = ConnectionCertDates::Read(self->m_handle->Get()))
                self->m_connectionCertInfo = *dates;
        StoreHeaderLine(line, self->m_headers);
        return total;
    });
}

size_t HttpTaskLibcurl::OnBody(char* data, size_t size, size_t count, void* task) noexcept {
    return GuardCurlCallback(size_t{0}, [&] {
        auto* self = static_cast<HttpTaskLibcurl*>(task);
        const size_t bytes = size * count;
        // Compares with the room left instead of adding, so nothing can overflow. With a limit of
        // 100 and 90 bytes stored, a block of 10 fits and one of 11 ends the transfer. The stored
        // size never passes the limit, which keeps the subtraction from wrapping.
        if (bytes > self->m_request->MaxBodyBytes() - self->m_body.size()) {
            Log()->Warn(sarvik::SourceLocation::Current(),
                        "The response body of task {} is larger than {} bytes; the transfer ends", self->m_taskId,
                        self->m_request->MaxBodyBytes());
            return size_t{0};
        }
        self->m_body.append(data, bytes);
        return bytes;
    });
}

// Must report every byte as taken, because a smaller number would make libcurl abort the transfer.
size_t HttpTaskLibcurl::Discard(char*, size_t size, size_t count, void*) noexcept {
    return size * count;
}

size_t HttpTaskLibcurl::OnUpload(char* buffer, size_t size, size_t count, void* task) noexcept {
    return GuardCurlCallback(size_t{CURL_READFUNC_ABORT}, [&] {
        auto* self = static_cast<HttpTaskLibcurl*>(task);
        const std::string& body = self->m_request->GetBodyString();
        // Copies what fits or what is left: a body of 10 bytes with a buffer of 4 goes out as 4, 4
        // and 2, and the next call returns 0, which tells libcurl that the upload is complete.
        // m_uploaded never exceeds the body size, so the difference cannot wrap.
        const size_t chunk = std::min(size * count, body.size() - self->m_uploaded);
        std::memcpy(buffer, body.data() + self->m_uploaded, chunk);
        self->m_uploaded += chunk;
        return chunk;
    });
}

int HttpTaskLibcurl::OnUploadSeek(void* task, curl_off_t offset, int origin) noexcept {
    return GuardCurlCallback(int{CURL_SEEKFUNC_FAIL}, [&] {
        auto* self = static_cast<HttpTaskLibcurl*>(task);
        const std::string& body = self->m_request->GetBodyString();
        // An offset equal to the size is accepted and makes the next read return 0. The test for a
        // negative offset comes before the cast, which would turn -1 into a huge number. The
        // refusal says that seeking is impossible, not that it failed, which leaves libcurl free
        // to try another way.
        if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > body.size())
            return int{CURL_SEEKFUNC_CANTSEEK};
        self->m_uploaded = static_cast<std::size_t>(offset);
        return int{CURL_SEEKFUNC_OK};
    });
}

// Meant to be called once, after the transfer ended or was cancelled, since it moves the body out
// of the task. The code is libcurl's result or HttpError::kCancelledCode.
std::shared_ptr<HttpResponse> HttpTaskLibcurl::GetTaskResult(int32_t code) {
    auto response = std::make_shared<HttpResponse>();
    response->request = m_request;
    response->headers = m_headers;
    // Moved, not copied: a body near its limit must not take twice its room at the end.
    response->body = std::move(m_body);
    CURL* handle = m_handle->Get();
    if (handle == nullptr) {
        response->error = {HttpErrorKind::Failed, CURLE_FAILED_INIT, std::string(CurlResultMessage(CURLE_FAILED_INIT))};
        return response;
    }
    std::string refusal;
    // Must come before the code is stored or examined: a transfer that libcurl finished with
    // CURLE_OK can become a failure here, with the reason left in refusal.
    code = CertificateStep(code, refusal);
    response->certInfo = m_certInfo;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response->statusCode);
    ReadTimings(*response);
    ReadPrimaryIp(*response);
    response->error.resultCode = code;
    if (code == HttpError::kCancelledCode) {
        response->error.kind = HttpErrorKind::Cancelled;
        response->error.message = "Request cancelled";
    } else if (code != CURLE_OK) {
        response->error.kind = HttpErrorKind::Failed;
        // OpenSSL's text of a handshake the check failed would only say the status was refused.
        if (!refusal.empty())
            response->error.message = std::move(refusal);
        else
            response->error.message = m_handle->ErrorText()[0] != '\0' ? std::string(m_handle->ErrorText())
                                                                       : std::string(CurlResultMessage(code));
    }
    return response;
}

// Returns the code to report, unchanged unless a check refused the chain, and fills m_certInfo on
// the way. The chain belongs to the handle and is only read here.
int32_t HttpTaskLibcurl::CertificateStep(int32_t code, std::string& refusal) {
    CURL* handle = m_handle->Get();
    curl_certinfo* certInfo = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CERTINFO, &certInfo);
    if (certInfo != nullptr && certInfo->num_of_certs > 0) {
        ReadCertificateDates(*certInfo);
        if (m_verifyAfterTransfer) {
            char* effective = nullptr;
            curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
            // After redirects the certificate belongs to the last host, not to the one first asked
            // for, so the name comes from the effective URL, with the request's own as the
            // fallback.
            const std::string host =
                HttpUrlLibcurl(effective != nullptr ? std::string(effective) : m_request->Url()).GetHost();
            auto verifier = CertVerifierBase::MakeCertVerifier();
            CertChainVerdict verdict =
                verifier->CheckCurlCertificateChain(certInfo, host, m_request->GetSslRevocationCheckMode());
            if (!verdict.trusted) {
                code = CURLE_SSL_CONNECT_ERROR;
                refusal = std::move(verdict.reason);
            }
        }
    } else if (m_connectionCertInfo) {
        // A kept connection: libcurl has certificate information only after a handshake.
        m_certInfo = *m_connectionCertInfo;
    }
    // Checked last, so a refusal during the handshake overrides whatever code the transfer ended
    // with, and its reason replaces libcurl's text.
    if (m_handshakeCheck && m_handshakeCheck->Rejected()) {
        code = CURLE_SSL_CONNECT_ERROR;
        refusal = m_handshakeCheck->Reason();
    }
    return code;
}

void HttpTaskLibcurl::ReadCertificateDates(const curl_certinfo& certInfo) {
    // Entry 0 is the server's own certificate; the issuers follow it. The names are compared in
    // lower case, while the value is parsed from the untouched line. A date that cannot be parsed
    // leaves its field as it was.
    for (curl_slist* line = certInfo.certinfo[0]; line != nullptr; line = line->next) {
        const std::string lowered = Lowered(line->data);
        const bool start = lowered.starts_with("start date:");
        if (!start && !lowered.starts_with("expire date:"))
            continue;
        if (auto parsed = timeUtil::ParseDateTime(FieldValue(line->data)))
            (start ? m_certInfo.validFrom : m_certInfo.expiresAt) = *parsed;
    }
}

// libcurl's marks all count from the start of the transfer, so each phase is the difference of
// two. With marks of 0.02 for DNS, 0.05 for connect, 0.12 for TLS and 0.30 in total, the result is
// 20, 30, 70 and 180 ms. The status code must already be in the response, because a 3xx gets only
// its total.
void HttpTaskLibcurl::ReadTimings(HttpResponse& response) const {
    CURL* handle = m_handle->Get();
    HttpMetricsData& metrics = response.metrics;
    const double total = InfoSeconds(handle, CURLINFO_TOTAL_TIME);
    metrics.totalMs = total * 1000.0;
    if (response.statusCode >= 300 && response.statusCode <= 399) {
        Log()->Warn(sarvik::SourceLocation::Current(),
                    "The HTTP request gets response code {}, and the metrics breakdown data will be reported as 0.",
                    response.statusCode);
        return;
    }
    const double dns = InfoSeconds(handle, CURLINFO_NAMELOOKUP_TIME);
    metrics.dnsLookupMs = dns * 1000.0;
    const double connect = InfoSeconds(handle, CURLINFO_CONNECT_TIME);
    // A mark that is missing or lies before the previous one gives 0 instead of a negative
    // duration.
    metrics.tcpConnectMs = (connect == 0 || connect < dns) ? 0 : (connect - dns) * 1000.0;
    const double tls = InfoSeconds(handle, CURLINFO_APPCONNECT_TIME);
    metrics.tlsHandshakeMs = (tls == 0 || tls < connect) ? 0 : (tls - connect) * 1000.0;
    // Plain http has no TLS mark, so its transfer phase starts when the connection stands.
    const double setupEnd = tls != 0 ? tls : connect;
    const double pretransfer = InfoSeconds(handle, CURLINFO_PRETRANSFER_TIME);
    // The transfer time is reported only when the request got as far as being sent and the marks
    // are in order. For an https request without a TLS mark the end of the setup is unknown, so it
    // reports 0.
    const bool measured = pretransfer != 0 && setupEnd != 0 && total >= setupEnd && !(tls == 0 && m_request->IsHttps());
    metrics.transferMs = measured ? (total - setupEnd) * 1000.0 : 0;
}

void HttpTaskLibcurl::ReadPrimaryIp(HttpResponse& response) const {
    char* ip = nullptr;
    curl_easy_getinfo(m_handle->Get(), CURLINFO_PRIMARY_IP, &ip);
    // Without a connection there is no address, for example when the name lookup failed; the
    // response's field is then left alone. Otherwise the text is copied, since the pointer belongs
    // to the handle.
    if (ip == nullptr || ip[0] == '\0') {
        Log()->Error(sarvik::SourceLocation::Current(), "curl_easy_getinfo return empty primary IP.\n");
        return;
    }
    response.primaryIp = ip;
    Log()->Trace(sarvik::SourceLocation::Current(), "Get HTTP response code {} from '{}'.", response.statusCode,
                 response.primaryIp);
}

}  // namespace telemetry
