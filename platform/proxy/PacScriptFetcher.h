#pragma once
// Downloading a proxy auto-configuration script (http, https or file URLs; redirects to http
// or https only, at most 5) with a bound on its size and on the time the whole download may
// take, and a way for another thread to end a download under way at once. An https server is
// trusted by the anchors of the process's trust settings (platform/security), as every other
// request is.
//
//   PacScriptFetcher fetcher(1 << 20, std::chrono::seconds(30));
//   PacOutcome script = fetcher.fetch("http://wpad.example/proxy.pac");   // blocks
//   ... from another thread: fetcher.interrupt();                          // fetch fails soon
//
// fetch runs on one thread at a time; interrupt may come from any thread, before or during the
// fetch, and makes every later fetch fail too.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

#include <curl/curl.h>

#include "platform/proxy/PacOutcome.h"

namespace platform::proxy {

class PacScriptFetcher {
public:
    PacScriptFetcher(std::size_t maxBytes, std::chrono::milliseconds timeout);
    PacScriptFetcher(const PacScriptFetcher&) = delete;
    PacScriptFetcher& operator=(const PacScriptFetcher&) = delete;

    PacOutcome fetch(const std::string& url);
    void interrupt();

private:
    struct Download {
        std::string body;
        std::size_t maxBytes = 0;
        bool tooLarge = false;
    };
    static std::size_t append(char* data, std::size_t size, std::size_t count, void* download) noexcept;
    CURLcode drive(CURLM* multi);
    PacOutcome describe(CURLcode code, const Download& download, const char* errorText) const;

    const std::size_t m_maxBytes;
    const std::chrono::milliseconds m_timeout;
    std::mutex m_mutex;
    CURLM* m_running = nullptr;  // the multi handle of the download under way
    bool m_interrupted = false;
};

}  // namespace platform::proxy
