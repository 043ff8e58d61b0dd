// Scripts run through the network framework's call: downloaded from files and from a loopback
// server, answered on the loop's thread, bounded in size and time, and stopped by taking the
// source out of its loop.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "LoopbackHttpServer.h"
#include "platform/proxy/CFProxySupport.h"
#include "platform/proxy/PacExecution.h"
#include "platform/proxy/PacScriptEngine.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace platform::proxy {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHttpServer;

// What the callback was given, as text: the entries ("HTTP host:port", "NONE") or the error.
struct Delivery {
    int calls = 0;
    std::string text;
    std::thread::id thread;
};

std::string Describe(CFArrayRef list, CFErrorRef error) {
    if (error != nullptr) {
        CFStringRef description = CFErrorCopyDescription(error);
        std::string text = "error: " + description->Utf8();
        CFRelease(description);
        return text;
    }
    std::string text;
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
        auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, i));
        auto type = static_cast<CFStringRef>(CFDictionaryGetValue(entry, kCFProxyTypeKey));
        text += text.empty() ? "" : "; ";
        text += type->Utf8().substr(std::string("kCFProxyType").size());
        if (auto host = static_cast<CFStringRef>(CFDictionaryGetValue(entry, kCFProxyHostNameKey)))
            text += " " + host->Utf8();
        if (auto port = static_cast<CFNumberRef>(CFDictionaryGetValue(entry, kCFProxyPortNumberKey))) {
            std::int64_t number = 0;
            CFNumberGetValue(port, kCFNumberSInt64Type, &number);
            text += ":" + std::to_string(number);
        }
    }
    return text;
}

void Record(void* client, CFArrayRef list, CFErrorRef error) {
    auto* delivery = static_cast<Delivery*>(client);
    ++delivery->calls;
    delivery->text = Describe(list, error);
    delivery->thread = std::this_thread::get_id();
    CFRunLoopStop(CFRunLoopGetCurrent());
}

CFURLRef MakeUrl(const std::string& text) {
    CFStringRef string = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithString(kCFAllocatorDefault, string, nullptr);
    CFRelease(string);
    return url;
}

// Small scripts only, and time enough for a loaded machine.
PacLimits ShortLimits() {
    PacLimits limits;
    limits.maxScriptBytes = 4096;
    limits.downloadTimeout = zv::testing::kPatience;
    limits.scriptTimeout = zv::testing::kPatience;
    return limits;
}

// Runs the script at `scriptUrl` for `target` on this thread's loop until the callback stops it.
Delivery Execute(const std::string& scriptUrl, const PacLimits& limits = ShortLimits(),
                 const std::string& target = "https://a.example/") {
    Delivery delivery;
    CFURLRef script = MakeUrl(scriptUrl);
    CFURLRef url = MakeUrl(target);
    CFStreamClientContext client{0, &delivery, nullptr, nullptr, nullptr};
    CFRunLoopSourceRef source = ExecuteProxyAutoConfigurationURL(script, url, &Record, &client, limits);
    EXPECT_NE(source, nullptr);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    CFRunLoopRun();
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    CFRelease(source);
    CFRelease(script);
    CFRelease(url);
    return delivery;
}

const char kScript[] = "function FindProxyForURL(url, host) { return 'PROXY p.example:8080; DIRECT; SOCKS s:1'; }";

TEST(PacExecutionTest, FileScriptAnswersOnTheLoopsThread) {
    zv::testing::TempFolder folder;
    Delivery delivery = Execute("file://" + folder.Write("proxy.pac", kScript).string());
    EXPECT_EQ(delivery.calls, 1);
    EXPECT_EQ(delivery.text, "HTTP p.example:8080; None; SOCKS s:1");
    EXPECT_EQ(delivery.thread, std::this_thread::get_id());
}

TEST(PacExecutionTest, ServedScriptsAndTheirBounds) {
    std::string large = std::string("// ") + std::string(5000, 'x') + "\n" + kScript;
    struct Case {
        const char* name;
        LoopbackHttpServer::Reply reply;
        std::string expected;
    } cases[] = {
        {"declared length",
         {"200 OK", kScript, LoopbackHttpServer::Length::Declared, -1, ""},
         "HTTP p.example:8080; None; SOCKS s:1"},
        {"chunked",
         {"200 OK", kScript, LoopbackHttpServer::Length::Chunked, -1, ""},
         "HTTP p.example:8080; None; SOCKS s:1"},
        {"too large, declared",
         {"200 OK", large, LoopbackHttpServer::Length::Declared, -1, ""},
         "error: the script is larger than 4096 bytes"},
        {"too large, chunked",
         {"200 OK", large, LoopbackHttpServer::Length::Chunked, -1, ""},
         "error: the script is larger than 4096 bytes"},
        {"too slow",
         {"200 OK", kScript, LoopbackHttpServer::Length::Declared, 10, ""},
         "error: the download of the script took longer than 300 ms"},
        {"not found",
         {"404 Not Found", "", LoopbackHttpServer::Length::Declared, -1, ""},
         "error: the script could not be downloaded: The requested URL returned error: 404"},
    };
    for (auto& c : cases) {
        LoopbackHttpServer server(c.reply);
        PacLimits limits = ShortLimits();
        if (c.reply.sendBytes >= 0)
            limits.downloadTimeout = 300ms;  // the server stalls: the bound must end it
        Delivery delivery = Execute(server.Url("/proxy.pac"), limits);
        EXPECT_EQ(delivery.calls, 1) << c.name;
        EXPECT_EQ(delivery.text, c.expected) << c.name;
        EXPECT_EQ(server.Requests(), 1) << c.name;
    }
}

TEST(PacExecutionTest, RedirectToAFileIsRefused) {
    zv::testing::TempFolder folder;
    std::string target = "file://" + folder.Write("proxy.pac", kScript).string();
    LoopbackHttpServer server(
        {"302 Found", "", LoopbackHttpServer::Length::Declared, -1, "Location: " + target + "\r\n"});
    Delivery delivery = Execute(server.Url("/proxy.pac"));
    EXPECT_EQ(delivery.text.rfind("error: the script could not be downloaded: ", 0), 0u) << delivery.text;
}

TEST(PacExecutionTest, RemovingTheSourceStopsTheScriptWithoutACallback) {
    zv::testing::TempFolder folder;
    std::string path = folder.Write("endless.pac", "function FindProxyForURL(u, h) { for (;;) {} }").string();
    PacLimits limits = ShortLimits();
    limits.scriptTimeout = std::chrono::hours(1);
    Delivery delivery;
    CFURLRef script = MakeUrl("file://" + path);
    CFURLRef url = MakeUrl("https://a.example/");
    CFStreamClientContext client{0, &delivery, nullptr, nullptr, nullptr};
    CFRunLoopSourceRef source = ExecuteProxyAutoConfigurationURL(script, url, &Record, &client, limits);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    ASSERT_TRUE(zv::testing::Eventually([] { return PacScriptEngine::runningCount() == 1; }));
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    EXPECT_EQ(PacScriptEngine::runningCount(), 0);
    EXPECT_EQ(delivery.calls, 0);
    CFRelease(source);
    CFRelease(script);
    CFRelease(url);
}

TEST(PacExecutionTest, ReleasingAStalledDownloadEndsIt) {
    LoopbackHttpServer server({"200 OK", kScript, LoopbackHttpServer::Length::Declared, 5, ""});
    PacLimits limits = ShortLimits();
    limits.downloadTimeout = std::chrono::hours(1);
    Delivery delivery;
    CFURLRef script = MakeUrl(server.Url("/proxy.pac"));
    CFURLRef url = MakeUrl("https://a.example/");
    CFStreamClientContext client{0, &delivery, nullptr, nullptr, nullptr};
    CFRunLoopSourceRef source = ExecuteProxyAutoConfigurationURL(script, url, &Record, &client, limits);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    ASSERT_TRUE(zv::testing::Eventually([&] { return server.Requests() == 1; }));
    auto start = std::chrono::steady_clock::now();
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    CFRelease(source);
    EXPECT_LT(std::chrono::steady_clock::now() - start, zv::testing::kPatience);
    EXPECT_EQ(delivery.calls, 0);
    CFRelease(script);
    CFRelease(url);
}

TEST(PacExecutionTest, ScriptSeesNoSecretsOfTheUrl) {
    struct Case {
        const char* url;
        const char* shown;
    } cases[] = {
        {"https://user:pw@a.example:8443/device/42?token=secret#part", "https://a.example:8443/"},
        {"https://a.example/", "https://a.example/"},
        {"http://user:pw@b.example/path?q=1#part", "http://b.example/path?q=1"},
        {"not a url", "not a url"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PacExecution::scriptVisibleUrl(c.url), c.shown) << c.url;

    zv::testing::TempFolder folder;
    std::string script = "function FindProxyForURL(url, host) { return 'PROXY ' + encodeURIComponent(url) + ':1'; }";
    Delivery delivery = Execute("file://" + folder.Write("echo.pac", script).string(), ShortLimits(),
                                "https://a.example/device/42?token=secret");
    EXPECT_EQ(delivery.text, "HTTP https%3A%2F%2Fa.example%2F:1");
}

TEST(PacExecutionTest, hostOfUrl) {
    EXPECT_EQ(PacExecution::hostOfUrl("https://a.example:8443/x?y"), "a.example");
    EXPECT_EQ(PacExecution::hostOfUrl("http://[::1]:80/"), "::1");
    EXPECT_EQ(PacExecution::hostOfUrl("https://user:pw@b.example/"), "b.example");
    EXPECT_EQ(PacExecution::hostOfUrl("http://Host.EXAMPLE/Path"), "host.example");
    EXPECT_EQ(PacExecution::hostOfUrl("http://[FE80::AB]/"), "fe80::ab");
}

TEST(PacExecutionTest, TheScriptSeesTheHostInLowerCase) {
    zv::testing::TempFolder folder;
    const std::string script =
        "function FindProxyForURL(url, host) { return dnsDomainIs(host, '.example') ? 'DIRECT' : 'PROXY p:1'; }";
    const std::string path = "file://" + folder.Write("bypass.pac", script).string();
    for (const char* target : {"http://Host.EXAMPLE/", "https://WWW.Example:8443/x", "http://a.example/"})
        EXPECT_EQ(Execute(path, ShortLimits(), target).text, "None") << target;
    EXPECT_EQ(Execute(path, ShortLimits(), "http://a.example.org/").text, "HTTP p:1");
}

// What a script answers reaches the entries as UTF-8, whatever the script's encoding.
TEST(PacExecutionTest, TextOutsideAsciiComesBackAsUtf8) {
    const std::string grinning = "\xF0\x9F\x98\x80";
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string answer;  // FindProxyForURL's body
        std::string expected;
    } cases[] = {
        {"a character outside the BMP", "return 'PROXY \\uD83D\\uDE00.example:1';", "HTTP " + grinning + ".example:1"},
        {"the same written as UTF-8", "return 'PROXY " + grinning + ".example:1';", "HTTP " + grinning + ".example:1"},
        {"a lone high surrogate", "return 'PROXY a\\uD800b.example:1';", "HTTP a" + replacement + "b.example:1"},
        {"a lone low surrogate", "return 'PROXY a\\uDE00.example:1';", "HTTP a" + replacement + ".example:1"},
        {"a pair the wrong way round", "return 'PROXY \\uDE00\\uD83D.example:1';",
         "HTTP " + replacement + replacement + ".example:1"},
        {"a character of the BMP", "return 'PROXY caf\\u00E9.example:1';", "HTTP caf\xC3\xA9.example:1"},
        {"a Latin-1 comment", "// caf\xE9\nreturn 'PROXY p.example:8080';", "HTTP p.example:8080"},
        {"a Latin-1 text", "return 'PROXY caf\xE9.example:1';", "HTTP caf\xC3\xA9.example:1"},
    };
    zv::testing::TempFolder folder;
    int index = 0;
    for (const auto& c : cases) {
        const std::string script = "function FindProxyForURL(url, host) {\n" + c.answer + "\n}";
        const auto path = folder.Write("text" + std::to_string(index++) + ".pac", script);
        EXPECT_EQ(Execute("file://" + path.string()).text, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace platform::proxy
