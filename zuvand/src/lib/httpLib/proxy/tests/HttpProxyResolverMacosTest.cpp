// The resolver against real PAC scripts (files in a temporary folder, run by the platform's
// interpreter) and real settings files.
#include "src/lib/httpLib/proxy/HttpProxyResolverMacos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/proxy/PacNameLookup.h"
#include "platform/proxy/PacScriptEngine.h"
#include "platform/security/TrustSettings.h"
#include "platform/security/testing/TestPki.h"
#include "sarvik/log/Logger.h"
#include "sarvik/log/Sink.h"
#include "sarvik/task/TaskExecutor.h"
#include "src/lib/httpLib/HttpLibDiag.h"
#include "src/lib/httpLib/testing/HttpTestServer.h"
#include "testing/Eventually.h"
#include "testing/Gate.h"
#include "testing/TempFolder.h"

namespace telemetry {
namespace {

using namespace std::chrono_literals;
using zv::testing::kPatience;

// The one answer a resolution gives, with the thread it came on.
struct Answer {
    // An empty text is also how a direct connection is answered, so an Answer left at its default
    // reads as no proxy; after a timeout only the failed expectation in Collector::Wait tells the
    // two apart.
    HttpProxyResolver::ProxyResult result{std::string()};
    std::thread::id thread;
};

// Catches what a resolution hands to its callback and counts the calls. The callback keeps a plain
// pointer to the collector, so the collector has to outlive the resolution. Wait may be called
// once per collector, because a promise gives out its future a single time.
class Collector {
public:
    HttpProxyResolver::ResolveCallback Callback() {
        return [this](HttpProxyResolver::ProxyResult result) {
            // Only the first call fills the promise; a second set_value would throw. Later calls
            // still raise the count, which lets a test see a repeated answer.
            if (m_calls.fetch_add(1) == 0)
                m_answer.set_value(Answer{std::move(result), std::this_thread::get_id()});
        };
    }
    // The answer, or a failed test when none came in time.
    Answer Wait() {
        auto future = m_answer.get_future();
        EXPECT_EQ(future.wait_for(kPatience), std::future_status::ready);
        // Asks again with no wait, since get() on a future that is not ready would block the test
        // until an answer came.
        return future.wait_for(0s) == std::future_status::ready ? future.get() : Answer{};
    }
    int Calls() const { return m_calls.load(); }

private:
    std::promise<Answer> m_answer;
    std::atomic<int> m_calls{0};
};

std::string Text(const HttpProxyResolver::ProxyResult& result) {
    return result.has_value() ? result.value() : "error: " + result.error();
}

// The library logger's records while a test runs.
class RecordedLog : public sarvik::log::Sink {
public:
    RecordedLog() : Sink("recorded") {}
    void Log(const sarvik::log::Message& message) override {
        std::lock_guard lock(m_mutex);
        m_lines.emplace_back(message.GetTextStringView<char>());
    }
    int CountStartingWith(const std::string& prefix) const {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(),
                                              [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
    }
    int Count(const std::string& text) const {
        std::lock_guard lock(m_mutex);
        // Matches whole lines, unlike CountStartingWith, so a message with a detail appended is
        // not counted.
        return static_cast<int>(std::count(m_lines.begin(), m_lines.end(), text));
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Gives each test its own folder, log and resolver sources. googletest builds a new fixture object
// per test, so m_log starts empty and its counts belong to one test. The folder holds both the
// scripts and the settings file, which keeps the machine's own proxy settings out.
class HttpProxyResolverMacosTest : public ::testing::Test {
protected:
    // Debug lets the lower-level records through to m_log. The logger outlives the fixture, so the
    // level found here is kept for TearDown to restore.
    void SetUp() override {
        HttpLibDiag()->AddSink(m_log);
        m_level = HttpLibDiag()->GetLevel();
        HttpLibDiag()->SetLevel(sarvik::log::Level::Debug);
    }
    void TearDown() override {
        HttpLibDiag()->SetLevel(m_level);
        HttpLibDiag()->RemoveSink(m_log);
    }

    // The scriptTimeout argument and the download timeout set here replace those in limits; the
    // other limits, such as lookupTimeout and the name resolver, are passed on as given.
    std::shared_ptr<HttpProxyResolverMacos> MakeResolver(
        std::chrono::milliseconds scriptTimeout = zv::testing::Scaled(std::chrono::milliseconds(5000)),
        std::shared_ptr<sarvik::task::TaskExecutor> executor = nullptr, platform::proxy::PacLimits limits = {}) {
        HttpProxyResolverMacos::Sources sources;
        sources.settingsPath = m_folder / "proxies.plist";
        sources.pacLimits = std::move(limits);
        // Set after the move, which would otherwise overwrite both timeouts.
        sources.pacLimits.scriptTimeout = scriptTimeout;
        sources.pacLimits.downloadTimeout = zv::testing::Scaled(std::chrono::milliseconds(5000));
        sources.executor = std::move(executor);
        return std::make_shared<HttpProxyResolverMacos>(sources);
    }
    // A PAC configuration of a script file holding `script`.
    HttpProxyConfig Pac(const std::string& script, const std::string& name = "proxy.pac") {
        // Loops pass a fresh name per case, so no case can be served by the script of an earlier
        // one.
        return HttpProxyConfig{HttpProxyType::Pac, "file://" + m_folder.Write(name, script).string(), ""};
    }

    // A script that loops until it is stopped.
    HttpProxyConfig EndlessPac() { return Pac("function FindProxyForURL(url, host) { for (;;) {} }"); }

    zv::testing::TempFolder m_folder;
    std::shared_ptr<RecordedLog> m_log = std::make_shared<RecordedLog>();
    sarvik::log::Level m_level = sarvik::log::Level::Info;
};

// An executor on a serial queue whose first item waits for a gate: work submitted after it
// waits too, so a test decides when a worker starts.
class HeldExecutor {
public:
    // The gate item is submitted before the executor is handed out, so on the serial queue it runs
    // first and blocks the rest.
    HeldExecutor()
        : m_executor(sarvik::task::CreateGrandCentralDispatchExecutor(platform::dispatch::makeSerialQueue("held"))),
          m_hold(sarvik::task::CreateWorkTask<void()>(m_executor, [this] { m_gate.WaitOpen(); })) {
        m_hold.Submit();
    }
    // Opens the gate even when Release was called before, so an early return from a test does not
    // leave the queue's first item waiting.
    ~HeldExecutor() { Release(); }
    void Release() { m_gate.Open(); }
    const std::shared_ptr<sarvik::task::TaskExecutor>& Executor() const { return m_executor; }

private:
    // The declaration order matters: members are built top down, m_hold is made from m_executor,
    // and its work waits on m_gate, which is destroyed last.
    zv::testing::Gate m_gate;
    std::shared_ptr<sarvik::task::TaskExecutor> m_executor;
    sarvik::task::WorkTask<void()> m_hold;
};

// Neither type needs a worker: the callback runs inside ResolveProxy on the calling thread, and no
// identifier is given because nothing is left to cancel. Static hands back its text unchanged,
// None an empty text even with a leftover staticProxy.
TEST_F(HttpProxyResolverMacosTest, StaticAndNoneAnswerAtOnceWithoutIdentifier) {
    auto resolver = HttpProxyResolver::Make(nullptr, nullptr);
    ASSERT_TRUE(resolver);
    struct Case {
        HttpProxyConfig config;
        std::string expected;
    } cases[] = {
        {{HttpProxyType::Static, "", "proxy.example:8080"}, "proxy.example:8080"},
        {{HttpProxyType::None, "", ""}, ""},
        {{HttpProxyType::None, "", "ignored.example:1"}, ""},
    };
    for (const auto& c : cases) {
        resolver->SetProxyConfig(c.config);
        std::optional<std::string> answer;
        auto caller = std::this_thread::get_id();
        std::thread::id answeredOn;
        auto id = resolver->ResolveProxy("https://a.example/x", [&](HttpProxyResolver::ProxyResult result) {
            answer = Text(result);
            answeredOn = std::this_thread::get_id();
        });
        EXPECT_FALSE(id.has_value());
        ASSERT_TRUE(answer.has_value()) << "the answer comes before ResolveProxy returns";
        EXPECT_EQ(*answer, c.expected);
        EXPECT_EQ(answeredOn, caller);
    }
}

// Incomplete settings need no resolving: Static wants a staticProxy and Pac a URL. AutoDiscovery
// is the exception and counts even with an empty URL.
TEST_F(HttpProxyResolverMacosTest, NeedResolveProxyFollowsTheConfiguration) {
    auto resolver = MakeResolver();
    struct Case {
        HttpProxyConfig config;
        bool needed;
    } cases[] = {
        {{HttpProxyType::None, "", ""}, false},
        {{HttpProxyType::Static, "", ""}, false},
        {{HttpProxyType::Static, "", "p:1"}, true},
        {{HttpProxyType::Pac, "", ""}, false},
        {{HttpProxyType::Pac, "http://wpad/proxy.pac", ""}, true},
        {{HttpProxyType::AutoDiscovery, "", ""}, true},
    };
    for (const auto& c : cases) {
        resolver->SetProxyConfig(c.config);
        EXPECT_EQ(resolver->NeedResolveProxy(), c.needed) << static_cast<int>(c.config.type);
    }
}

// The answer is the first PROXY or HTTPS entry with a usable host, wherever DIRECT stands:
// 'DIRECT; PROXY late.example:1' gives late.example:1. SOCKS entries and entries without a host
// are passed over, and an empty text means a direct connection.
TEST_F(HttpProxyResolverMacosTest, PacScriptAnswersOnAWorkerThread) {
    struct Case {
        std::string answer;  // what FindProxyForURL returns, as script text
        std::string url;
        std::string expected;
    } cases[] = {
        {"'DIRECT'", "https://a.example/", ""},
        {"'PROXY :3128; PROXY proxy.example:8080'", "https://a.example/", "proxy.example:8080"},
        {"'SOCKS socks.example:1080; HTTPS secure.example:443; DIRECT'", "https://a.example/", "secure.example:443"},
        // An HTTP proxy without a port is at port 80, not at libcurl's SOCKS port 1080.
        {"'PROXY noport.example'", "https://a.example/", "noport.example:80"},
        // An IPv6 proxy goes back into brackets; one given without them is no entry.
        {"'PROXY [::1]:18128'", "https://a.example/", "[::1]:18128"},
        {"'HTTPS [fe80::1]'", "https://a.example/", "[fe80::1]:80"},
        {"'PROXY ::1; PROXY p.example:1'", "https://a.example/", "p.example:1"},
        // The host is handed to the script in lower case.
        {"dnsDomainIs(host, '.example') ? 'DIRECT' : 'PROXY p.example:1'", "http://Host.EXAMPLE/", ""},
        {"'DIRECT; PROXY late.example:1'", "https://a.example/", "late.example:1"},
        {"''", "https://a.example/", ""},
        // The URL as the script sees it: a URL without scheme is taken as https.
        {"'PROXY ' + host + ':' + (url.indexOf('https://') === 0 ? '1' : '2')", "a.example/x", "a.example:1"},
        {"'PROXY ' + host + ':' + (url.indexOf('https://') === 0 ? '1' : '2')", "http://b.example/", "b.example:2"},
    };
    auto resolver = MakeResolver();
    int index = 0;
    for (const auto& c : cases) {
        // Both types run the script at config.pacUrl, so twelve cases make 24 files, case0.pac to
        // case23.pac.
        for (HttpProxyType type : {HttpProxyType::Pac, HttpProxyType::AutoDiscovery}) {
            HttpProxyConfig config = Pac("function FindProxyForURL(url, host) { return " + c.answer + "; }",
                                         "case" + std::to_string(index++) + ".pac");
            config.type = type;
            resolver->SetProxyConfig(config);
            Collector collector;
            auto id = resolver->ResolveProxy(c.url, collector.Callback());
            EXPECT_TRUE(id.has_value());
            Answer answer = collector.Wait();
            EXPECT_EQ(Text(answer.result), c.expected) << c.answer;
            EXPECT_NE(answer.thread, std::this_thread::get_id());
            EXPECT_EQ(collector.Calls(), 1);
        }
    }
}

// Zero is a valid identifier, so a caller has to test has_value() and not the number. A finished
// resolution does not free its number for the next one.
TEST_F(HttpProxyResolverMacosTest, IdentifiersCountFromZero) {
    auto resolver = MakeResolver();
    resolver->SetProxyConfig(Pac("function FindProxyForURL(url, host) { return 'DIRECT'; }"));
    for (HttpProxyResolver::ResolveId expected : {0u, 1u, 2u}) {
        Collector collector;
        EXPECT_EQ(resolver->ResolveProxy("https://a.example/", collector.Callback()), expected);
        collector.Wait();
    }
}

// The caller sees one fixed text whatever went wrong with the script; the reason goes to the log
// alone.
TEST_F(HttpProxyResolverMacosTest, FailingScriptGivesTheErrorText) {
    const std::string scripts[] = {
        "function FindProxyForURL(url, host) { return 'DIRECT' ",              // syntax error
        "function FindProxyForURL(url, host) { throw new Error('broken'); }",  // throws
        "function FindProxyForURL(url, host) { return 42; }",                  // not a text
        "function FindProxyForURL(url, host) { }",                             // undefined
        "var FindProxyForURL = 'DIRECT';",                                     // not a function
        "throw 'at load';",                                                    // fails while loading
        "function FindProxyForURL(url, host) { return undefinedHelper(host); }",
    };
    auto resolver = MakeResolver();
    int index = 0;
    for (const auto& script : scripts) {
        resolver->SetProxyConfig(Pac(script, "failing" + std::to_string(index++) + ".pac"));
        Collector collector;
        EXPECT_TRUE(resolver->ResolveProxy("https://a.example/", collector.Callback()).has_value());
        EXPECT_EQ(Text(collector.Wait().result), "error: Error in resolving the pac file") << script;
    }
    resolver->SetProxyConfig({HttpProxyType::Pac, "file://" + (m_folder / "missing.pac").string(), ""});
    Collector missing;
    resolver->ResolveProxy("https://a.example/", missing.Callback());
    EXPECT_EQ(Text(missing.Wait().result), "error: Error in resolving the pac file");
    // Seven scripts and the missing file make 8 records. They are counted without a further wait,
    // so each record has to be written before its answer is delivered.
    EXPECT_EQ(m_log->CountStartingWith("Error in resolving the pac file: "), 8);
    EXPECT_EQ(m_log->CountStartingWith("Error in resolving the pac file: FindProxyForURL returned 42, not a text"), 1);
}

// Here the time limit, not a cancel, ends the script, so the text is the general failure and not
// the cancel one. The count of 0 right after the answer shows that the engine has stopped by then.
TEST_F(HttpProxyResolverMacosTest, ScriptThatRunsTooLongFails) {
    auto resolver = MakeResolver(std::chrono::milliseconds(200));
    resolver->SetProxyConfig(EndlessPac());
    Collector collector;
    resolver->ResolveProxy("https://a.example/", collector.Callback());
    EXPECT_EQ(Text(collector.Wait().result), "error: Error in resolving the pac file");
    EXPECT_EQ(platform::proxy::PacScriptEngine::runningCount(), 0);
}

// A script URL or request URL that cannot be parsed is answered inside the call, with no
// identifier to cancel.
TEST_F(HttpProxyResolverMacosTest, UnusableUrlIsAnsweredAtOnce) {
    auto resolver = MakeResolver();
    for (const std::string& pacUrl : {std::string("file:///has space.pac"), std::string("http://bad\\x01/p.pac")}) {
        resolver->SetProxyConfig({HttpProxyType::Pac, pacUrl, ""});
        std::optional<std::string> answer;
        auto id = resolver->ResolveProxy("https://a.example/",
                                         [&](HttpProxyResolver::ProxyResult result) { answer = Text(result); });
        EXPECT_FALSE(id.has_value());
        EXPECT_EQ(answer, "error: Unable to create URL references");
    }
    resolver->SetProxyConfig(Pac("function FindProxyForURL(url, host) { return 'DIRECT'; }"));
    std::optional<std::string> answer;
    EXPECT_FALSE(
        resolver->ResolveProxy("https://a.example/path with space", [&](auto result) { answer = Text(result); })
            .has_value());
    EXPECT_EQ(answer, "error: Unable to create URL references");
}

// A cancel only marks a pending resolution; the callback still runs, later, when the worker
// reaches it. HeldExecutor keeps the worker from starting, which makes the pending state certain.
// The text is Invalid state, unlike that of a script canceled while it runs.
TEST_F(HttpProxyResolverMacosTest, CancelBeforeTheWorkerStartsGivesInvalidState) {
    HeldExecutor held;
    auto resolver = MakeResolver(zv::testing::Scaled(std::chrono::milliseconds(5000)), held.Executor());
    resolver->SetProxyConfig(Pac("function FindProxyForURL(url, host) { return 'PROXY p.example:1'; }"));
    Collector collector;
    auto id = resolver->ResolveProxy("https://a.example/", collector.Callback());
    ASSERT_TRUE(id.has_value());
    resolver->CancelResolve(*id);
    EXPECT_EQ(m_log->Count("Cancelling resolver context"), 1);
    // A second cancel finds the context no longer pending.
    resolver->CancelResolve(*id);
    EXPECT_EQ(m_log->Count("Resolver context is not in pending state"), 1);
    EXPECT_EQ(collector.Calls(), 0);
    held.Release();
    EXPECT_EQ(Text(collector.Wait().result), "error: Invalid state");
    EXPECT_EQ(m_log->Count("Proxy resolve worker context was already canceled"), 1);
    // Once the context has left the table a cancel does nothing at all.
    resolver->CancelResolve(*id);
    // Both records stem from the two cancels before the release; the third adds none. That needs
    // the context to leave the table before its callback runs, as the test goes on as soon as the
    // answer is in.
    EXPECT_EQ(m_log->Count("Cancelling resolver context"), 2);
    resolver->CancelResolve(12345);
    EXPECT_EQ(m_log->Count("Cancelling resolver context"), 2);
    EXPECT_EQ(collector.Calls(), 1);
}

// With a script limit of one hour, it takes the cancel to end the script within the test.
TEST_F(HttpProxyResolverMacosTest, CancelStopsAnEndlessScript) {
    auto resolver = MakeResolver(std::chrono::hours(1));
    resolver->SetProxyConfig(EndlessPac());
    Collector collector;
    auto id = resolver->ResolveProxy("https://a.example/", collector.Callback());
    ASSERT_TRUE(id.has_value());
    // Cancelling earlier could catch the resolution still pending, which answers Invalid state
    // instead.
    ASSERT_TRUE(zv::testing::Eventually([] { return platform::proxy::PacScriptEngine::runningCount() == 1; }));
    resolver->CancelResolve(*id);
    Answer answer = collector.Wait();
    EXPECT_EQ(Text(answer.result), "error: The operation was canceled");
    // The answer comes only once the script has ended.
    EXPECT_EQ(platform::proxy::PacScriptEngine::runningCount(), 0);
    resolver->CancelResolve(*id);
    EXPECT_EQ(collector.Calls(), 1);
}

// CancelAll returns only after the callbacks have run, so the counts are read before any Wait.
TEST_F(HttpProxyResolverMacosTest, CancelAllWaitsForEveryResolution) {
    auto resolver = MakeResolver(std::chrono::hours(1));
    resolver->SetProxyConfig(EndlessPac());
    Collector first;
    Collector second;
    resolver->ResolveProxy("https://a.example/", first.Callback());
    resolver->ResolveProxy("https://b.example/", second.Callback());
    // A count of 2 means that both scripts run at the same time and neither resolution is still
    // pending.
    ASSERT_TRUE(zv::testing::Eventually([] { return platform::proxy::PacScriptEngine::runningCount() == 2; }));
    resolver->CancelAll();
    EXPECT_EQ(first.Calls(), 1);
    EXPECT_EQ(second.Calls(), 1);
    EXPECT_EQ(Text(first.Wait().result), "error: The operation was canceled");
    EXPECT_EQ(Text(second.Wait().result), "error: The operation was canceled");
    EXPECT_EQ(platform::proxy::PacScriptEngine::runningCount(), 0);
}

// The destructor has to cancel and then wait for the callback; collector is declared outside the
// block so that the answer can be looked at afterwards.
TEST_F(HttpProxyResolverMacosTest, DestroyingTheResolverCancelsItsResolutions) {
    Collector collector;
    {
        auto resolver = MakeResolver(std::chrono::hours(1));
        resolver->SetProxyConfig(EndlessPac());
        resolver->ResolveProxy("https://a.example/", collector.Callback());
        ASSERT_TRUE(zv::testing::Eventually([] { return platform::proxy::PacScriptEngine::runningCount() == 1; }));
    }
    EXPECT_EQ(collector.Calls(), 1);
    EXPECT_EQ(Text(collector.Wait().result), "error: The operation was canceled");
    EXPECT_EQ(platform::proxy::PacScriptEngine::runningCount(), 0);
}

// Cancelling must not wait for the look-up itself: the answer arrives while the gate is still
// closed. Both limits are an hour, so no timeout can explain the end of the script.
TEST_F(HttpProxyResolverMacosTest, CancelEndsAScriptWaitingOnNameLookUps) {
    // A name server that never answers; every look-up it holds is let go when the test ends.
    auto release = std::make_shared<zv::testing::Gate>();
    platform::proxy::PacLimits limits;
    limits.lookupTimeout = std::chrono::hours(1);
    // Holds the gate by shared pointer, as a look-up may still be running after the script has
    // ended and the test's own pointer is gone.
    limits.resolver = [release](const std::string&) -> std::optional<std::string> {
        release->WaitOpen();
        return std::nullopt;
    };
    auto resolver = MakeResolver(std::chrono::hours(1), nullptr, limits);
    resolver->SetProxyConfig(Pac("function FindProxyForURL(url, host) { for (;;) dnsResolve('wpad.example'); }"));
    Collector collector;
    auto id = resolver->ResolveProxy("https://a.example/", collector.Callback());
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(zv::testing::Eventually([] { return platform::proxy::PacNameLookup::inFlight() == 1; }));
    resolver->CancelResolve(*id);
    EXPECT_EQ(Text(collector.Wait().result), "error: The operation was canceled");
    EXPECT_EQ(platform::proxy::PacScriptEngine::runningCount(), 0);
    release->Open();
    // The count is not tied to one resolver, so it is brought back to 0 before another test reads
    // it.
    EXPECT_TRUE(zv::testing::Eventually([] { return platform::proxy::PacNameLookup::inFlight() == 0; }));
}

// One resolver serves both cases with the same script URL, so the second shows that trust is
// judged anew for each resolution and no earlier script is reused.
TEST_F(HttpProxyResolverMacosTest, AnHttpsScriptIsTrustedByTheTrustSettingsAnchors) {
    using platform::security::TrustSettings;
    using platform::security::testing::TestLeaf;
    auto pki = platform::security::testing::TestPki::create(m_folder.path() / "pki");
    telemetry::testing::HttpTestServer server(
        {pki.certificateFile(TestLeaf::kLocalhost), pki.keyFile(TestLeaf::kLocalhost), {}},
        [](const telemetry::testing::ReceivedHttpRequest&) {
            return telemetry::testing::ScriptedHttpReply::Ok(
                "function FindProxyForURL(url, host) { return 'PROXY p.example:3128'; }");
        });
    // The current trust settings are shared beyond this test; they are put back at the end so that
    // later tests see the ones they would have had.
    const TrustSettings saved = TrustSettings::current();
    auto resolver = MakeResolver();
    resolver->SetProxyConfig({HttpProxyType::Pac, server.Url("/proxy.pac"), ""});
    struct Case {
        const char* name;
        TrustSettings trust;
        bool trusted;
    } cases[] = {
        {"the test authority", pki.settings(), true},
        {"the system's anchors only", TrustSettings::system(), false},
    };
    for (const auto& c : cases) {
        TrustSettings::setCurrent(c.trust);
        Collector collector;
        resolver->ResolveProxy("https://a.example/", collector.Callback());
        EXPECT_EQ(Text(collector.Wait().result),
                  c.trusted ? "p.example:3128" : "error: Error in resolving the pac file")
            << c.name;
    }
    TrustSettings::setCurrent(saved);
    // Only the trusted case gets as far as an HTTP request; the refused certificate ends the
    // connection during the handshake.
    EXPECT_EQ(server.RequestCount(), 1u);
}

// The one resolver sees each rewritten file, so the settings are read anew on each call. In the
// first file the script switch has no URL, so HTTP with port 3128 answers; an empty dictionary and
// an unreadable file both give none.
TEST_F(HttpProxyResolverMacosTest, SystemSettingsComeFromTheSettingsFile) {
    auto resolver = MakeResolver();
    m_folder.Write("proxies.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>ProxyAutoConfigEnable</key><integer>1</integer>
  <key>HTTPEnable</key><integer>1</integer>
  <key>HTTPProxy</key><string>proxy.example</string>
  <key>HTTPPort</key><integer>3128</integer>
</dict></plist>)");
    EXPECT_EQ(resolver->GetSystemProxySettings(), (HttpProxyConfig{HttpProxyType::Static, "", "proxy.example:3128"}));
    m_folder.Write("proxies.plist", R"(<plist version="1.0"><dict></dict></plist>)");
    EXPECT_EQ(resolver->GetSystemProxySettings(), std::nullopt);
    m_folder.Write("proxies.plist", "not a property list");
    EXPECT_EQ(resolver->GetSystemProxySettings(), std::nullopt);
}

}  // namespace
}  // namespace telemetry
