#include "platform/proxy/PacScriptEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/proxy/PacNameLookup.h"
#include "testing/Eventually.h"
#include "testing/Gate.h"

namespace platform::proxy {
namespace {

using namespace std::chrono_literals;

PacLimits WithTimeout(std::chrono::milliseconds timeout) {
    PacLimits limits;
    limits.scriptTimeout = timeout;
    return limits;
}

std::string RunScript(const std::string& script, std::chrono::milliseconds timeout = 5s) {
    PacScriptEngine engine(WithTimeout(timeout));
    PacOutcome outcome = engine.FindProxyForURL(script, "https://a.example/path", "a.example");
    return outcome.ok ? outcome.value : "error: " + outcome.error;
}

TEST(PacScriptEngineTest, CallsFindProxyForURLWithUrlAndHost) {
    EXPECT_EQ(RunScript("function FindProxyForURL(url, host) { return url + ' ' + host; }"),
              "https://a.example/path a.example");
    EXPECT_EQ(RunScript("var FindProxyForURL = function(u, h) { return 'PROXY p:1'; };"), "PROXY p:1");
}

TEST(PacScriptEngineTest, FailuresAreDescribed) {
    struct Case {
        const char* script;
        const char* expectedStart;
    } cases[] = {
        {"function FindProxyForURL(url, host) {", "error: the script failed: SyntaxError"},
        {"throw new Error('at load');", "error: the script failed: Error: at load"},
        {"function FindProxyForURL(url, host) { throw new TypeError('inside'); }",
         "error: FindProxyForURL failed: TypeError: inside"},
        {"function FindProxyForURL(url, host) { return 7; }", "error: FindProxyForURL returned 7, not a text"},
        {"function FindProxyForURL(url, host) { return null; }", "error: FindProxyForURL returned null, not a text"},
        {"var x = 1;", "error: the script defines no function FindProxyForURL"},
        {"function FindProxyForURL(url, host) { return missing(); }", "error: FindProxyForURL failed: ReferenceError"},
    };
    for (const auto& c : cases) {
        std::string answer = RunScript(c.script);
        EXPECT_EQ(answer.rfind(c.expectedStart, 0), 0u) << c.script << " gave " << answer;
    }
}

TEST(PacScriptEngineTest, ScriptsReachNothingButTheHelpers) {
    // No module loader, no host objects of browsers or servers, no file or process access.
    EXPECT_EQ(
        RunScript("function FindProxyForURL(u, h) { return [typeof require, typeof process, typeof XMLHttpRequest, "
                  "typeof fetch, typeof print, typeof load, typeof readFile].join(','); }"),
        "undefined,undefined,undefined,undefined,undefined,undefined,undefined");
}

TEST(PacScriptEngineTest, EndlessScriptsStopAtTheirTimeOut) {
    const char* scripts[] = {
        "function FindProxyForURL(u, h) { for (;;) {} }",
        // Catching the interruption does not keep the script alive.
        "function FindProxyForURL(u, h) { for (;;) { try { for (;;) {} } catch (e) {} } }",
        "for (;;) {}",
        "function FindProxyForURL(u, h) { return FindProxyForURL(u, h) + 'x'; }",
        // Little script code between calls of the host functions: each asks to stop first, as
        // the interpreter's own check would come too late.
        "function FindProxyForURL(u, h) { for (;;) myIpAddress(); }",
        "function FindProxyForURL(u, h) { for (;;) dnsResolve('127.0.0.1'); }",
        "function FindProxyForURL(u, h) { for (;;) { try { dnsResolve('localhost'); } catch (e) {} } }",
        "function FindProxyForURL(u, h) { for (;;) __pacNow(); }",
    };
    for (const char* script : scripts) {
        auto start = std::chrono::steady_clock::now();
        std::string answer = RunScript(script, 100ms);
        EXPECT_TRUE(answer == "error: the script ran longer than 100 ms" ||
                    answer.rfind("error: FindProxyForURL failed: RangeError", 0) == 0)
            << script << " gave " << answer;
        EXPECT_LT(std::chrono::steady_clock::now() - start, zv::testing::kPatience);
    }
}

TEST(PacScriptEngineTest, InterruptEndsARunningScript) {
    PacScriptEngine engine(WithTimeout(std::chrono::hours(1)));
    std::thread interrupter([&] {
        EXPECT_TRUE(zv::testing::Eventually([] { return PacScriptEngine::runningCount() == 1; }));
        engine.interrupt();
    });
    PacOutcome outcome = engine.FindProxyForURL("function FindProxyForURL(u, h) { for (;;) {} }", "u", "h");
    interrupter.join();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "the script was cancelled");
    EXPECT_EQ(PacScriptEngine::runningCount(), 0);
    // Once interrupted the engine runs nothing more.
    EXPECT_EQ(engine.FindProxyForURL("function FindProxyForURL(u, h) { return 'DIRECT'; }", "u", "h").error,
              "the script was cancelled");
}

// A name server that never answers: each look-up blocks until the test ends. The look-ups it
// holds are counted, and all are let go at the end, so no thread outlives the test.
class UnansweredNames {
public:
    ~UnansweredNames() {
        m_state->release.Open();
        EXPECT_TRUE(zv::testing::Eventually([] { return PacNameLookup::inFlight() == 0; }));
    }
    PacLimits::Resolver Resolver() const {
        return [state = m_state](const std::string&) -> std::optional<std::string> {
            state->calls.fetch_add(1);
            state->release.WaitOpen();
            return std::nullopt;
        };
    }
    int Calls() const { return m_state->calls.load(); }
    // Limits whose look-ups go to these names.
    PacLimits Limits(std::chrono::milliseconds scriptTimeout, std::chrono::milliseconds lookupTimeout) const {
        PacLimits limits = WithTimeout(scriptTimeout);
        limits.lookupTimeout = lookupTimeout;
        limits.resolver = Resolver();
        return limits;
    }

private:
    struct State {
        zv::testing::Gate release;
        std::atomic<int> calls{0};
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

const char kLookUpForEver[] = "function FindProxyForURL(u, h) { for (;;) dnsResolve('slow.example'); }";

// The call on a thread of its own, so a call that never ends fails the test instead of hanging it.
PacOutcome RunBounded(PacScriptEngine& engine, const std::string& script) {
    auto call = std::async(std::launch::async, [&] { return engine.FindProxyForURL(script, "u", "h"); });
    if (call.wait_for(zv::testing::kPatience) != std::future_status::ready) {
        ADD_FAILURE() << "the script is still running";
        engine.interrupt();
    }
    return call.get();
}

TEST(PacScriptEngineTest, AScriptWaitingOnLookUpsStopsAtItsTimeOut) {
    // A look-up's wait ends at the script's deadline; one given up on sooner is followed by a
    // look-up that stops the script, too few instructions later for the interpreter's own check.
    // A slow build may spend the script's whole time before its first look-up: its time grows
    // with the build's scale.
    const std::chrono::milliseconds scriptTimeout = 200ms * ZV_TEST_TIME_SCALE;
    for (const auto lookupTimeout : {std::chrono::milliseconds(std::chrono::hours(1)), 20ms}) {
        UnansweredNames names;
        PacScriptEngine engine(names.Limits(scriptTimeout, lookupTimeout));
        PacOutcome outcome = RunBounded(engine, kLookUpForEver);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.error, "the script ran longer than " + std::to_string(scriptTimeout.count()) + " ms")
            << lookupTimeout.count();
        // The look-up's thread may reach the name server only after the script has ended.
        EXPECT_TRUE(zv::testing::Eventually([&] { return names.Calls() >= 1; })) << lookupTimeout.count();
    }
}

TEST(PacScriptEngineTest, InterruptEndsALookUpUnderWay) {
    UnansweredNames names;
    PacScriptEngine engine(names.Limits(std::chrono::hours(1), std::chrono::hours(1)));
    std::thread interrupter([&] {
        EXPECT_TRUE(zv::testing::Eventually([&] { return names.Calls() == 1; }));
        engine.interrupt();
    });
    PacOutcome outcome = RunBounded(engine, kLookUpForEver);
    interrupter.join();
    EXPECT_EQ(outcome.error, "the script was cancelled");
    EXPECT_EQ(names.Calls(), 1);
}

TEST(PacScriptEngineTest, ALookUpHasABudgetOfItsOwn) {
    UnansweredNames names;
    PacScriptEngine engine(names.Limits(std::chrono::hours(1), 50ms));
    PacOutcome outcome = RunBounded(engine,
                                    "function FindProxyForURL(u, h) { return dnsResolve('slow.example') === null ? "
                                    "'DIRECT' : 'PROXY p:1'; }");
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.value, "DIRECT");
}

TEST(PacScriptEngineTest, LookUpsGivenUpOnAreBoundedInNumber) {
    UnansweredNames names;
    PacScriptEngine engine(names.Limits(std::chrono::hours(1), 10ms));
    PacOutcome outcome = RunBounded(engine,
                                    "function FindProxyForURL(u, h) { var found = 0;"
                                    "  for (var i = 0; i < 3 * 8; i++) found += dnsResolve('n' + i) === null ? 0 : 1;"
                                    "  return 'found ' + found; }");
    EXPECT_EQ(outcome.value, "found 0") << outcome.error;
    EXPECT_EQ(PacNameLookup::inFlight(), PacNameLookup::kMaxInFlight);
    // A thread given up on may reach the name server only after its waiter has gone.
    EXPECT_TRUE(zv::testing::Eventually([&] { return names.Calls() == PacNameLookup::kMaxInFlight; }));
}

TEST(PacScriptEngineTest, AScriptAllocatingPastTheHeapCapFails) {
    PacLimits limits = WithTimeout(zv::testing::kPatience);
    // Small enough that filling it stays far inside the patience on a loaded machine.
    limits.maxHeapBytes = 4 * 1024 * 1024;
    const char* scripts[] = {
        "var s = 'x'; while (s.length < 65536) s += s; var kept = []; for (var i = 0;; i++) kept.push(s + i);",
        "function FindProxyForURL(u, h) { var kept = []; for (;;) kept.push([kept.length, {}]); }",
        "function FindProxyForURL(u, h) { var s = 'x'; for (;;) s = s + s; }",
    };
    for (const char* script : scripts) {
        PacScriptEngine engine(limits);
        PacOutcome outcome = RunBounded(engine, script);
        EXPECT_EQ(outcome.error, "the script needed more than 4194304 bytes of memory") << script;
    }
}

TEST(PacScriptEngineTest, AHeapKeptFullStillEndsAsAnOutcome) {
    PacLimits limits = WithTimeout(zv::testing::kPatience);
    limits.maxHeapBytes = 16 * 1024 * 1024;
    PacScriptEngine engine(limits);
    // The script catches its own failure and leaves the heap full for what comes after it.
    PacOutcome outcome = RunBounded(engine,
                                    "var s = 'x'; while (s.length < 4096) s += s; var kept = [];"
                                    "try { for (var i = 0;; i++) kept.push(s + i); } catch (e) {}"
                                    "function FindProxyForURL(u, h) { return 'DIRECT'; }");
    EXPECT_TRUE(outcome.ok ? outcome.value == "DIRECT"
                           : outcome.error == "the script needed more than 16777216 bytes of memory")
        << outcome.error;
}

// Past its time every refused allocation of the interpreter would collect the whole heap, once
// for each level of a recursion that catches what stops it: the script ends at its time out all
// the same, with a large live heap, however deep it catches.
TEST(PacScriptEngineTest, AScriptCatchingAtEveryDepthEndsAtItsTimeOut) {
    const std::chrono::milliseconds timeout = 1000ms * ZV_TEST_TIME_SCALE;
    PacLimits limits = WithTimeout(timeout);
    limits.maxHeapBytes = 64 * 1024 * 1024;
    PacScriptEngine engine(limits);
    PacOutcome outcome = RunBounded(engine,
                                    "var s = 'x'; while (s.length < 1024) s += s; var kept = [];"
                                    "for (var i = 0; i < 200000; i++) kept.push({n: i});"
                                    "function f(n) { try { return f(n + 1); } catch (e) { return f(n + 1); } }"
                                    "function FindProxyForURL(u, h) { return f(0); }");
    EXPECT_EQ(outcome.error, "the script ran longer than " + std::to_string(timeout.count()) + " ms");
}

// A script long enough that its compilation and run take a while: ending it by time or by memory
// at every point along the way must leave the interpreter sound.
std::string LongScript() {
    std::string script = "var table = [";
    for (int i = 0; i < 6000; ++i)
        script += (i == 0 ? "'h" : ",'h") + std::to_string(i) + ".example'";
    return script +
           "]; function FindProxyForURL(u, h) { for (var i = 0; i < table.length; i++) "
           "if (table[i] === h) return 'DIRECT'; return 'PROXY p.example:1'; }";
}

TEST(PacScriptEngineTest, AScriptStoppedAnywhereEndsAsAnOutcome) {
    const std::string script = LongScript();
    for (auto timeout = 1ms; timeout <= 40ms; timeout += 1ms) {
        PacScriptEngine engine(WithTimeout(timeout));
        PacOutcome outcome = engine.FindProxyForURL(script, "u", "h");
        EXPECT_TRUE(outcome.ok
                        ? outcome.value == "PROXY p.example:1"
                        : outcome.error == "the script ran longer than " + std::to_string(timeout.count()) + " ms")
            << outcome.error;
    }
}

TEST(PacScriptEngineTest, AScriptOutOfMemoryAnywhereEndsAsAnOutcome) {
    const std::string script = LongScript();
    for (std::size_t cap = 64 * 1024; cap <= 4 * 1024 * 1024; cap += 64 * 1024) {
        PacLimits limits = WithTimeout(zv::testing::kPatience);
        limits.maxHeapBytes = cap;
        PacScriptEngine engine(limits);
        PacOutcome outcome = engine.FindProxyForURL(script, "u", "h");
        EXPECT_TRUE(outcome.ok
                        ? outcome.value == "PROXY p.example:1"
                        : outcome.error == "the script needed more than " + std::to_string(cap) + " bytes of memory")
            << cap << ": " << outcome.error;
    }
}

}  // namespace
}  // namespace platform::proxy
