// Making easy handles one at a time.
#include "src/lib/httpLib/libcurl/CurlEasyHandle.h"

namespace telemetry {

std::mutex CurlEasyHandle::m_curlEasyInitMutex;

CurlEasyHandle::CurlEasyHandle() {
    std::lock_guard lock(m_curlEasyInitMutex);
    m_handle.reset(curl_easy_init());
}

}  // namespace telemetry
