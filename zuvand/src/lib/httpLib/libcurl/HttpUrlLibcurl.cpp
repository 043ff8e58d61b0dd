// URL parts through curl_url.
#include "src/lib/httpLib/libcurl/HttpUrlLibcurl.h"

namespace telemetry {

HttpUrlLibcurl::HttpUrlLibcurl(std::string url) : m_url(curl_url()), m_rawUrl(std::move(url)) {
    // Without a handle, or when the text cannot be parsed, the parts come out empty.
    if (m_url)
        curl_url_set(m_url.get(), CURLUPART_URL, m_rawUrl.c_str(), CURLU_DEFAULT_SCHEME | CURLU_DEFAULT_PORT);
}

// An empty scheme counts as https, so a text libcurl could not parse gives true as well.
bool HttpUrlLibcurl::IsHttps() const {
    const std::string scheme = GetScheme();
    return scheme.empty() || scheme == "https";
}

std::string HttpUrlLibcurl::GetPart(CURLUPart part) const {
    if (!m_url)
        return {};
    char* text = nullptr;
    if (curl_url_get(m_url.get(), part, &text, 0) != CURLUE_OK)
        return {};
    // The caller owns this text; the owner frees it with curl_free's rules on return.
    sarvik::unique_curl_chars owned(text);
    return owned.get() != nullptr ? std::string(owned.get()) : std::string();
}

}  // namespace telemetry
