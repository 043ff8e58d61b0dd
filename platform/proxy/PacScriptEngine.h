#pragma once
// Running a proxy auto-configuration script: the script is loaded after the standard helper
// functions into a fresh interpreter (duktape) that offers nothing beyond them (no files,
// processes or network), and its FindProxyForURL(url, host) is called. Script code is stopped
// when its time is up or when another thread interrupts it, even in an endless loop: the
// interpreter's periodic check asks this engine.
//
//   PacScriptEngine engine(std::chrono::seconds(10));
//   PacOutcome answer = engine.FindProxyForURL(script, "https://a.example/x", "a.example");
//   ... from another thread: engine.Interrupt();       // the call fails soon
//
// One call at a time; Interrupt may come from any thread, before or during the call, and makes
// every later call fail too.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/proxy/PacNativeFunctions.h"
#include "platform/proxy/PacOutcome.h"

namespace platform::proxy {

class PacScriptEngine {
public:
    // `clock` gives the helpers' notion of now in milliseconds since the epoch; empty for the
    // system clock.
    explicit PacScriptEngine(std::chrono::milliseconds timeout, PacNativeFunctions::Clock clock = {});
    PacScriptEngine(const PacScriptEngine&) = delete;
    PacScriptEngine& operator=(const PacScriptEngine&) = delete;

    PacOutcome FindProxyForURL(const std::string& script, const std::string& url, const std::string& host);
    void Interrupt() { m_interrupted.store(true, std::memory_order_release); }

    // Asked by the interpreter now and then while script code runs.
    bool ShouldStop() const;

    // How many calls of FindProxyForURL are under way in the process.
    static int RunningCount() { return s_running.load(std::memory_order_acquire); }

private:
    const std::chrono::milliseconds m_timeout;
    const PacNativeFunctions::Clock m_clock;
    std::atomic<bool> m_interrupted{false};
    std::chrono::steady_clock::time_point m_deadline;
    static inline std::atomic<int> s_running{0};
};

}  // namespace platform::proxy
