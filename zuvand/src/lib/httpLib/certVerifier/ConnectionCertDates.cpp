// The server certificate's dates read from the connection's OpenSSL object.
#include "src/lib/httpLib/certVerifier/ConnectionCertDates.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <ctime>

namespace telemetry {
namespace {

// The null test has to come first, because ASN1_TIME_to_tm takes a null time to mean the current
// time and would succeed.
std::optional<std::chrono::system_clock::time_point> TimePoint(const ASN1_TIME* time) {
    std::tm utc{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &utc) != 1)
        return std::nullopt;
    using namespace std::chrono;
    // std::tm counts years from 1900 and months from 0, so 16 December 2026 arrives as 126, 11 and
    // 16 and becomes 2026/12/16. Building the date from sys_days keeps it in UTC, with no local
    // time zone involved.
    const sys_days date = year(utc.tm_year + 1900) / month(static_cast<unsigned>(utc.tm_mon + 1)) /
                          day(static_cast<unsigned>(utc.tm_mday));
    return time_point_cast<system_clock::duration>(date + hours(utc.tm_hour) + minutes(utc.tm_min) +
                                                   seconds(utc.tm_sec));
}

}  // namespace

std::optional<HttpsCertInfo> ConnectionCertDates::Read(CURL* handle) {
    const curl_tlssessioninfo* session = nullptr;
    // The back end is checked before internals is used, since the cast to SSL below is valid only
    // for OpenSSL.
    if (handle == nullptr || curl_easy_getinfo(handle, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK ||
        session == nullptr || session->backend != CURLSSLBACKEND_OPENSSL || session->internals == nullptr)
        return std::nullopt;
    // A get0 function lends its result: the certificate belongs to the connection and must not be
    // freed here.
    const X509* certificate = SSL_get0_peer_certificate(static_cast<const SSL*>(session->internals));
    if (certificate == nullptr)
        return std::nullopt;
    auto validFrom = TimePoint(X509_get0_notBefore(certificate));
    auto expiresAt = TimePoint(X509_get0_notAfter(certificate));
    if (!validFrom || !expiresAt)
        return std::nullopt;
    return HttpsCertInfo{*validFrom, *expiresAt};
}

}  // namespace telemetry
