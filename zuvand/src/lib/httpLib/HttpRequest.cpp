/*
 * Stores a request's URL, method and headers, and derives from them the method's name and whether
 * the URL means HTTPS.
 */
#include "src/lib/httpLib/HttpRequest.h"

#include <array>

namespace telemetry {

HttpRequest::HttpRequest(std::string url, HttpMethod method) : m_url(std::move(url)), m_method(method) {}

void HttpRequest::SetHeaderField(std::string name, std::string_view value) {
    m_headers.insert_or_assign(std::move(name), std::string(value));
}

std::string_view HttpRequest::MethodString() const {
    static constexpr std::array<std::string_view, 7> kNames{"GET",    "POST",    "PUT",    "HEAD",
                                                            "DELETE", "OPTIONS", "CONNECT"};
    // Unsigned, so a negative value becomes a huge index and the single bound check covers both
    // ends.
    const auto index = static_cast<uint32_t>(m_method);
    return index < kNames.size() ? kNames[index] : std::string_view();
}

bool HttpRequest::IsHttps() const {
    return m_url.starts_with("https://") || m_url.find("://") == std::string::npos;
}

}  // namespace telemetry
