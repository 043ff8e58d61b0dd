#pragma once
// The validity dates of the certificate the server presented on the connection a transfer is
// using now. libcurl's certificate information comes only with a handshake, so a transfer on a
// kept connection has none; the connection's TLS state still holds the server's certificate.
//
//   // inside one of the transfer's callbacks, while its connection is known:
//   if (auto dates = ConnectionCertDates::Read(handle)) certInfo = *dates;
//
// Stateless; call it on the thread that drives the transfer, from its callbacks (libcurl names
// a transfer's connection only while the transfer runs).

#include <curl/curl.h>

#include <optional>

#include "src/lib/httpLib/HttpTypes.h"

namespace telemetry {

class ConnectionCertDates {
public:
    // Nothing for a connection without TLS, or before the server's certificate is known.
    static std::optional<HttpsCertInfo> Read(CURL* handle);
};

}  // namespace telemetry
