/*
 * Checks DatePattern, which compiles a date pattern once and then turns matching texts into
 * milliseconds since 1970, or nothing when a text does not fit. The process's time zone matters
 * for patterns without a zone, so the reading tests set it through ZoneScope before they compile.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "MacOSNative/macOS/Common/DatePattern.h"

namespace macosnative {
namespace {

// The process's zone for one test, put back afterwards.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        if (const char* old = getenv("TZ")) {
            // Copied into a string, because the pointer from getenv may no longer be valid once
            // setenv changes the variable.
            m_previous = old;
        }
        setenv("TZ", zone, 1);
        // Makes the C library take up the changed variable; the destructor does the same after
        // restoring it.
        tzset();
    }
    ~ZoneScope() {
        // A variable that was not set is removed again, since an empty TZ is not the same as none.
        if (m_previous) {
            setenv("TZ", m_previous->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> m_previous;
};

struct Case {
    const char* pattern;
    const char* text;
    // Absent means that the text must be refused.
    std::optional<std::int64_t> milliseconds;
};

TEST(DatePattern, ReadsReportDatesWithTheirFractionsZonesAndPaddedDays) {
    ZoneScope zone("UTC");
    // 2023-01-05 10:21:33 UTC is 1672914093 s.
    const Case cases[] = {
        {"yyyy-MM-dd HH:mm:ss.SSS ZZZ", "2023-01-05 10:21:33.456 +0000", 1672914093456},
        {"yyyy-MM-dd HH:mm:ss.SSS ZZZ", "2023-01-05 11:21:33.4567 +0100", 1672914093456},
        {"yyyy-MM-dd HH:mm:ss.SSS ZZZ", "2023-01-05 02:21:33.5 -08:00", 1672914093500},
        {"yyyy-MM-dd HH:mm:ss.SS ZZZ", "2023-01-05 10:21:33.00 +0000", 1672914093000},
        {"yyyy-MM-dd HH:mm:ss.SS ZZZ", "2023-01-05 10:21:33.999999 +0000", 1672914093999},
        {"E MMM dd HH:mm:ss yyyy", "Thu Jan  5 10:21:33 2023", 1672914093000},
        {"E MMM dd HH:mm:ss yyyy", "Thu Jan 05 10:21:33 2023", 1672914093000},
        {"E MMM dd HH:mm:ss yyyy", "thursday january 5 10:21:33 2023", 1672914093000},
        {"E MMM dd HH:mm:ss yyyy", "Thu Jan 5 10:21:33 2023 extra", std::nullopt},
        {"E MMM dd HH:mm:ss yyyy", "Don Jan 5 10:21:33 2023", std::nullopt},
        {"E MMM dd HH:mm:ss yyyy", "Thu Jnr 5 10:21:33 2023", std::nullopt},
        {"yyyy-MM-dd HH:mm:ss.SSS ZZZ", "2023-01-05 10:21:33 +0000", std::nullopt},
        {"yyyy-MM-dd HH:mm:ss.SSS ZZZ", "2023-13-05 10:21:33.000 +0000", std::nullopt},
        {"yyyy-MM-dd HH:mm:ss.SSS ZZZ", "2023-01-05 10:21:33.000", std::nullopt},
        {"yyyy-MM-dd HH:mm:ss.SSS ZZZ", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto pattern = DatePattern::compile(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern;
        EXPECT_EQ(pattern->millisecondsSince1970(c.text), c.milliseconds) << c.text;
    }
}

TEST(DatePattern, APatternWithoutZoneReadsTheProcesssZone) {
    ZoneScope zone("Europe/Berlin");
    const auto pattern = DatePattern::compile("E MMM dd HH:mm:ss yyyy");
    ASSERT_TRUE(pattern);
    // Berlin is one hour east in winter, so 11:21:33 there is 10:21:33 UTC, the instant used in
    // the test above.
    EXPECT_EQ(pattern->millisecondsSince1970("Thu Jan  5 11:21:33 2023"), 1672914093000);
    // Summer time: two hours east.
    EXPECT_EQ(pattern->millisecondsSince1970("Wed Jul  5 12:21:33 2023"), 1688552493000);
}

TEST(DatePattern, UnknownLettersDoNotCompile) {
    // An unknown letter fails at compile time, before any text is read. Letters in quotes are
    // literal text and do not count as pattern letters.
    EXPECT_FALSE(DatePattern::compile("yyyy-MM-dd QQ"));
    EXPECT_TRUE(DatePattern::compile("yyyy'T'HH"));
}

}  // namespace
}  // namespace macosnative
