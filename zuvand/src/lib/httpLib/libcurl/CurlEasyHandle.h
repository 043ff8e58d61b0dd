#pragma once
// One libcurl easy handle with what must live exactly as long as it: the error buffer libcurl
// writes into and the request header list it reads during the transfer.
//
//   auto handle = std::make_shared<CurlEasyHandle>();
//   curl_easy_setopt(handle->Get(), CURLOPT_ERRORBUFFER, handle->ErrorBuffer());
//   handle->SetHeaderList(std::move(list));   // replaces and frees the former list
//
// Owned by one transfer task; used by the thread that drives the transfer. Handles are made
// under a process-wide mutex because curl_easy_init may run the global initialisation.

#include <array>
#include <mutex>

#include "sarvik/base/CurlHandles.h"

namespace telemetry {

class CurlEasyHandle {
public:
    CurlEasyHandle();
    CurlEasyHandle(const CurlEasyHandle&) = delete;
    CurlEasyHandle& operator=(const CurlEasyHandle&) = delete;

    // Null when libcurl could not make a handle.
    CURL* Get() const noexcept { return m_handle.get(); }
    char* ErrorBuffer() noexcept { return m_errorBuffer.data(); }
    const char* ErrorText() const noexcept { return m_errorBuffer.data(); }
    curl_slist* HeaderList() const noexcept { return m_headers.get(); }
    void SetHeaderList(sarvik::unique_curl_slist headers) noexcept { m_headers = std::move(headers); }

private:
    static std::mutex m_curlEasyInitMutex;

    sarvik::unique_curl_easy m_handle;
    std::array<char, CURL_ERROR_SIZE> m_errorBuffer{};
    sarvik::unique_curl_slist m_headers;
};

}  // namespace telemetry
