#pragma once
// The parts of a URL the HTTP library needs (scheme, host, port, path), read through libcurl's
// URL parser so they agree with what the transfer itself will use. A URL without a scheme is
// taken as https; a port that is not written gives the empty text.
//
//   HttpUrlLibcurl url("device.example.com:8443/api/token");
//   url.GetScheme();   // "https"
//   url.GetHost();     // "device.example.com"
//   url.GetPort();     // "8443"
//
// A text libcurl cannot parse gives empty parts. Not shared between threads.

#include <string>

#include "sarvik/base/CurlHandles.h"

namespace telemetry {

class HttpUrlLibcurl {
public:
    explicit HttpUrlLibcurl(std::string url);

    std::string GetUrl() const { return GetPart(CURLUPART_URL); }
    std::string GetScheme() const { return GetPart(CURLUPART_SCHEME); }
    std::string GetHost() const { return GetPart(CURLUPART_HOST); }
    std::string GetPort() const { return GetPart(CURLUPART_PORT); }
    std::string GetPath() const { return GetPart(CURLUPART_PATH); }
    const std::string& GetRawUrl() const noexcept { return m_rawUrl; }
    bool IsHttps() const;

private:
    std::string GetPart(CURLUPart part) const;

    sarvik::unique_curl_url m_url;
    std::string m_rawUrl;
};

}  // namespace telemetry
