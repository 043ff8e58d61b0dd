// The resolver against real PAC scripts (files in a temporary folder, run by the platform's
// interpreter) and real settings files.
#include "src/lib/httpLib/proxy/HttpProxyResolverMacos.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace telemetry {
namespace {

using namespace std::chrono_literals;
using zv::testing::kPatience;

// The one answer a resolution gives, with the thread it came on.
struct Answer {
    HttpProxyResolver::ProxyResult result{std::string()};
    std::thread::id thread;
};

class Collector {
public:
    HttpProxyResolver::ResolveCallback Callback() {
        return [this](HttpProxyResolver::ProxyResult result) {
            if (m_calls.fetch_add(1) == 0)
                m_answer.set_value(Answer{std::move(result), std::this_thread::get_id()});
        };
    }
    // The answer, or a failed test when none came in time.
    Answer Wait() {
        auto future = m_answer.get_future();
        EXPECT_EQ(future.wait_for(kPatience), std::future_status::ready);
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

class HttpProxyResolverMacosTest : public ::testing::Test {
protected:
    std::shared_ptr<HttpProxyResolverMacos> MakeResolver(std::chrono::milliseconds scriptTimeout = 5s) {
        HttpProxyResolverMacos::Sources sources;
        sources.settingsPath = m_folder / "proxies.plist";
        sources.pacLimits.scriptTimeout = scriptTimeout;
        sources.pacLimits.downloadTimeout = 5s;
        return std::make_shared<HttpProxyResolverMacos>(sources);
    }
    // A PAC configuration of a script file holding `script`.
    HttpProxyConfig Pac(const std::string& script, const std::string& name = "proxy.pac") {
        return HttpProxyConfig{HttpProxyType::Pac, "file://" + m_folder.Write(name, script).string(), ""};
    }

    zv::testing::TempFolder m_folder;
};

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

}  // namespace
}  // namespace telemetry
