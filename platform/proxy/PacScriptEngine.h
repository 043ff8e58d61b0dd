#pragma once
// Running a proxy auto-configuration script: the script is loaded after the standard helper
// functions into a fresh interpreter (duktape) that offers nothing beyond them (no files,
// processes or network), and its FindProxyForURL(url, host) is called. Script code is stopped
// when its time is up or when another thread interrupts it, even in an endless loop or a
// recursion that catches at every depth: the interpreter's periodic check, its allocator and
// every host function ask this engine, and the run is then given up on at once, its heap freed
// without another collection. The interpreter's heap
// is capped (PacLimits::maxHeapBytes): a script that allocates past it fails.
//
//   PacScriptEngine engine(limits);
//   PacOutcome answer = engine.FindProxyForURL(script, "https://a.example/x", "a.example");
//   ... from another thread: engine.interrupt();       // the call fails soon
//
// One call at a time; interrupt may come from any thread, before or during the call, and makes
// every later call fail too.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/proxy/PacLimits.h"
#include "platform/proxy/PacNameLookup.h"
#include "platform/proxy/PacOutcome.h"

struct duk_hthread;

namespace platform::proxy {

class PacScriptEngine {
public:
    explicit PacScriptEngine(PacLimits limits);
    PacScriptEngine(const PacScriptEngine&) = delete;
    PacScriptEngine& operator=(const PacScriptEngine&) = delete;

    PacOutcome FindProxyForURL(const std::string& script, const std::string& url, const std::string& host);
    void interrupt();

    // Asked by the interpreter now and then while script code runs, and by every host function.
    bool shouldStop() const;

    // For the host functions, during a call: a name look-up within its budget and the script's
    // time, ended by interrupt; and the helpers' clock.
    std::optional<std::string> lookUpIPv4(const std::string& host);
    std::int64_t now() const;
    // Gives up on the run on that interpreter at once, from a host function that found it must
    // stop: the call returns its stop's failure. Never returns.
    [[noreturn]] static void abandon(duk_hthread* context);
    // The engine whose call runs on that interpreter.
    static PacScriptEngine& ofContext(duk_hthread* context);

    // How many calls of FindProxyForURL are under way in the process.
    static int runningCount() { return s_running.load(std::memory_order_acquire); }

private:
    const PacLimits m_limits;
    PacNameLookup m_lookup;
    std::atomic<bool> m_interrupted{false};
    std::chrono::steady_clock::time_point m_deadline;
    static inline std::atomic<int> s_running{0};
};

}  // namespace platform::proxy
