// The standard helper functions, each called by a script whose FindProxyForURL returns the
// helper's result as text, at a fixed time: Wednesday 4 March 2026, 10:30:15 GMT.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/proxy/PacNativeFunctions.h"
#include "platform/proxy/PacScriptEngine.h"

namespace platform::proxy {
namespace {

constexpr std::int64_t kFixedNow = 1772620215000;

std::string Evaluate(const std::string& expression) {
    PacLimits limits;
    limits.scriptTimeout = std::chrono::seconds(5);
    limits.clock = [] { return kFixedNow; };
    PacScriptEngine engine(limits);
    PacOutcome outcome =
        engine.FindProxyForURL("function FindProxyForURL(url, host) { return String(" + expression + "); }",
                               "https://a.example/", "a.example");
    return outcome.ok ? outcome.value : "error: " + outcome.error;
}

class PacHelperFunctionsTest : public ::testing::Test {
protected:
    // The local-time forms read the process's zone.
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        m_zone = zone != nullptr ? std::optional<std::string>(zone) : std::nullopt;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (m_zone)
            setenv("TZ", m_zone->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_zone;
};

TEST_F(PacHelperFunctionsTest, AnswerAsTheirDefinitionsSay) {
    struct Case {
        std::string expression;
        std::string expected;
    } cases[] = {
        {"isPlainHostName('www')", "true"},
        {"isPlainHostName('www.example.com')", "false"},
        {"dnsDomainIs('www.example.com', '.example.com')", "true"},
        {"dnsDomainIs('www', '.example.com')", "false"},
        {"dnsDomainIs('example.com', '.example.com')", "false"},
        {"localHostOrDomainIs('www.example.com', 'www.example.com')", "true"},
        {"localHostOrDomainIs('www', 'www.example.com')", "true"},
        {"localHostOrDomainIs('www.other.com', 'www.example.com')", "false"},
        {"localHostOrDomainIs('home.example.com', 'www.example.com')", "false"},
        {"dnsDomainLevels('www')", "0"},
        {"dnsDomainLevels('www.example.com')", "2"},
        {"convert_addr('104.16.41.2')", "1745889538"},
        {"convert_addr('255.255.255.255')", "4294967295"},
        {"isInNet('198.95.249.79', '198.95.249.79', '255.255.255.255')", "true"},
        {"isInNet('198.95.6.8', '198.95.0.0', '255.255.0.0')", "true"},
        {"isInNet('198.96.6.8', '198.95.0.0', '255.255.0.0')", "false"},
        {"isInNet('10.1.2.3', '0.0.0.0', '0.0.0.0')", "true"},
        {"isInNet('localhost', '127.0.0.0', '255.0.0.0')", "true"},
        {"isInNet('999.1.1.1', '0.0.0.0', '0.0.0.0')", "false"},
        {"isInNet('no-such-host.invalid', '0.0.0.0', '0.0.0.0')", "false"},
        {"dnsResolve('127.0.0.1')", "127.0.0.1"},
        {"dnsResolve('localhost')", "127.0.0.1"},
        {"dnsResolve('no-such-host.invalid')", "null"},
        {"isResolvable('localhost')", "true"},
        {"isResolvable('no-such-host.invalid')", "false"},
        {"/^\\d+\\.\\d+\\.\\d+\\.\\d+$/.test(myIpAddress())", "true"},
        {"shExpMatch('http://home.example.com/people/index.html', '*/people/*')", "true"},
        {"shExpMatch('http://home.example.com/other/index.html', '*/people/*')", "false"},
        {"shExpMatch('www.example.com', '*.example.?\?\?')", "true"},
        {"shExpMatch('www.example.co', '*.example.?\?\?')", "false"},
        {"shExpMatch('a.b', 'a?b')", "true"},
        {"shExpMatch('a+b(c)', 'a+b(c)')", "true"},
        {"shExpMatch('', '*')", "true"},
        {"shExpMatch('abc', '')", "false"},
        {"shExpMatch('" + std::string(200, 'a') + "', '*a*a*a*a*a*a*a*a*b')", "false"},
        {"weekdayRange('WED')", "true"},
        {"weekdayRange('TUE')", "false"},
        {"weekdayRange('MON', 'FRI')", "true"},
        {"weekdayRange('THU', 'TUE', 'GMT')", "false"},
        {"weekdayRange('SAT', 'WED')", "true"},
        {"weekdayRange('mon', 'fri', 'GMT')", "true"},
        {"weekdayRange('XYZ')", "false"},
        {"dateRange(4)", "true"},
        {"dateRange(5)", "false"},
        {"dateRange('MAR')", "true"},
        {"dateRange(2026)", "true"},
        {"dateRange(2025)", "false"},
        {"dateRange(1, 15)", "true"},
        {"dateRange(5, 31)", "false"},
        {"dateRange('JAN', 'MAR')", "true"},
        {"dateRange('NOV', 'FEB')", "false"},
        {"dateRange('DEC', 'MAR', 'GMT')", "true"},
        {"dateRange(1, 'MAR', 4, 'MAR')", "true"},
        {"dateRange(5, 'MAR', 6, 'MAR')", "false"},
        {"dateRange('FEB', 2026, 'APR', 2026)", "true"},
        {"dateRange(1, 'JAN', 2020, 31, 'DEC', 2025)", "false"},
        {"dateRange(1, 'JAN', 2026, 4, 'MAR', 2026)", "true"},
        {"dateRange(1, 'MAR')", "false"},
        {"dateRange('MAR', 'NOPE')", "false"},
        {"timeRange(10)", "true"},
        {"timeRange(11)", "false"},
        {"timeRange(9, 17)", "true"},
        {"timeRange(11, 17)", "false"},
        {"timeRange(0, 10)", "false"},
        {"timeRange(22, 11, 'GMT')", "true"},
        {"timeRange(10, 30, 10, 31)", "true"},
        {"timeRange(10, 31, 12, 0)", "false"},
        {"timeRange(10, 30, 15, 10, 30, 15)", "true"},
        {"timeRange(10, 30, 16, 11, 0, 0)", "false"},
        {"timeRange(1, 2, 3)", "false"},
        {"typeof alert('shown nowhere')", "undefined"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Evaluate(c.expression), c.expected) << c.expression;
}

TEST(PacNativeFunctionsTest, ResolveGivesIPv4OrNothing) {
    EXPECT_EQ(PacNativeFunctions::resolveIPv4("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(PacNativeFunctions::resolveIPv4(""), std::nullopt);
    EXPECT_EQ(PacNativeFunctions::resolveIPv4(std::string("local\0host", 10)), std::nullopt);
    EXPECT_FALSE(PacNativeFunctions::localIPv4Address().empty());
}

}  // namespace
}  // namespace platform::proxy
