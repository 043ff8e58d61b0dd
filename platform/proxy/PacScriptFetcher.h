#pragma once
// Downloading a proxy auto-configuration script (http, https or file URLs; redirects to http
// or https only, at most 5) with a bound on its size and on the time the whole download may
// take, and a way for another thread to end a download under way at once. An https server is
// trusted by the anchors of the process's trust settings (platform/security), as every other
// request is.
//
//   PacScriptFetcher fetcher(1 << 20, std::chrono::seconds(30));
//   PacOutcome script = fetcher.Fetch("http://wpad.example/proxy.pac");   // blocks
//   ... from another thread: fetcher.Interrupt();                          // Fetch fails soon
//
// Fetch runs on one thread at a time; Interrupt may come from any thread, before or during the
// fetch, and makes every later Fetch fail too.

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

    PacOutcome Fetch(const std::string& url);
    void Interrupt();

private:
    struct Download {
        std::string body;
        std::size_t maxBytes = 0;
        bool tooLarge = false;
    };
    static std::size_t Append(char* data, std::size_t size, std::size_t count, void* download) noexcept;
    CURLcode Drive(CURLM* multi);
    PacOutcome Describe(CURLcode code, const Download& download, const char* errorText) const;

    const std::size_t m_maxBytes;
    const std::chrono::milliseconds m_timeout;
    std::mutex m_mutex;
    CURLM* m_running = nullptr;  // the multi handle of the download under way
    bool m_interrupted = false;
};

}  // namespace platform::proxy
