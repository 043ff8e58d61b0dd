#include "platform/proxy/PacScriptEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testing/Eventually.h"

namespace platform::proxy {
namespace {

using namespace std::chrono_literals;

std::string RunScript(const std::string& script, std::chrono::milliseconds timeout = 5s) {
    PacScriptEngine engine(timeout);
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
    EXPECT_EQ(RunScript("function FindProxyForURL(u, h) { return [typeof require, typeof process, typeof XMLHttpRequest, "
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
    PacScriptEngine engine(std::chrono::hours(1));
    std::thread interrupter([&] {
        EXPECT_TRUE(zv::testing::Eventually([] { return PacScriptEngine::RunningCount() == 1; }));
        engine.Interrupt();
    });
    PacOutcome outcome = engine.FindProxyForURL("function FindProxyForURL(u, h) { for (;;) {} }", "u", "h");
    interrupter.join();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "the script was cancelled");
    EXPECT_EQ(PacScriptEngine::RunningCount(), 0);
    // Once interrupted the engine runs nothing more.
    EXPECT_EQ(engine.FindProxyForURL("function FindProxyForURL(u, h) { return 'DIRECT'; }", "u", "h").error,
              "the script was cancelled");
}

}  // namespace
}  // namespace platform::proxy
