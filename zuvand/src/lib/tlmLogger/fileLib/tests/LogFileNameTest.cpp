/*
 * Checks that log file names and the facts they carry convert into each other: a name is built
 * from log name, type, optional user id and time, then parsed back, refused when its fields are
 * ambiguous, or matched against patterns. Expected times come from mktime in the zone of the run,
 * so the tests are not tied to one zone. Building starts from the real local moment, while parsing
 * is expected to give the standard-time reading of the same digits.
 */
#include "src/lib/tlmLogger/fileLib/LogFileName.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

namespace telemetry {
namespace {

// The moment the clock on the wall shows that local time (daylight-saving time as in effect
// then); with isdst 0, that time read as standard time, as names are read back.
int64_t LocalTime(int year, int month, int day, int hour, int minute, int second, int isdst = -1) {
    // mktime counts years from 1900 and months from 0, so March 2024 goes in as 124 and 2. An
    // isdst of -1 lets the C library decide whether daylight-saving time applied; 0 forces
    // standard time, which turns a summer reading into a moment one hour later where clocks shift
    // by an hour.
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = isdst;
    return static_cast<int64_t>(std::mktime(&local));
}

int64_t StandardTime(int year, int month, int day, int hour, int minute, int second) {
    return LocalTime(year, month, day, hour, minute, second, 0);
}

// These cases also run with TZ naming zones that keep daylight-saving time; a zone that is not
// installed would silently be UTC.
TEST(LogFileName, TheZoneOfTheRunIsInstalled) {
    const char* zone = std::getenv("TZ");
    // Without TZ there is no zone name to look up, so the check is skipped rather than passed.
    if (zone == nullptr || *zone == '\0')
        GTEST_SKIP() << "the machine's own zone";
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / zone)) << zone;
}

TEST(LogFileName, BuildsServiceAndSessionNames) {
    int64_t when = LocalTime(2024, 3, 5, 9, 15, 2);
    EXPECT_EQ(BuildLogFileName("kv7etlm", LoggerFileType::Info, std::nullopt, when),
              "kv7etlm-info-2024-03-05-091502.txt");
    EXPECT_EQ(BuildLogFileName("kv7etlmu", LoggerFileType::Debug, 501u, when),
              "kv7etlmu-debug-501-2024-03-05-091502.txt");
}

TEST(LogFileName, ReadsBackWhatItBuilds) {
    int64_t when = LocalTime(2023, 12, 31, 23, 59, 58);
    // The digits in a name do not say whether daylight-saving time applied. The expected value is
    // therefore StandardTime and not `when`: in a zone where 31 December falls in summer time, the
    // two differ by the clock shift.
    auto service = ParseLogFileName(BuildLogFileName("kv7etlm", LoggerFileType::Debug, std::nullopt, when), false);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->logName, "kv7etlm");
    EXPECT_EQ(service->type, LoggerFileType::Debug);
    EXPECT_EQ(service->createTime, StandardTime(2023, 12, 31, 23, 59, 58));

    auto session = ParseLogFileName(BuildLogFileName("kv7etlmu", LoggerFileType::Info, 501u, when), true);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->userId, "501");
    EXPECT_EQ(session->type, LoggerFileType::Info);
    EXPECT_EQ(session->createTime, StandardTime(2023, 12, 31, 23, 59, 58));
}

TEST(LogFileName, RefusesNamesWhoseFieldsCannotBeToldApart) {
    struct Case {
        const char* name;
        bool withUserId;
    };
    const Case cases[] = {
        {"my-log-info-2024-03-05-091502.txt", false},                            // '-' in the log name
        {"my log-info-2024-03-05-091502.txt", false},                            // blank in the log name
        {"x-info-info-2024-03-05-091502.txt", false},                            // a name made of field words
        {"abcdefghijabcdefghijabcdefghijab-info-2024-03-05-091502.txt", false},  // 32 > 31
        {"kv7etlmu-info-1234567890-2024-03-05-091502.txt", true},                // user id > 9
        {"kv7etlm-info-2024-03-05-091502.txt", true},                            // user id missing
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(ParseLogFileName(c.name, c.withUserId)) << c.name;
    }
    // An unfamiliar type word is no reason to refuse a name: it still parses, and the type comes
    // back as Unknown.
    auto unknownType = ParseLogFileName("kv7etlm-warn-2024-03-05-091502.txt", false);
    ASSERT_TRUE(unknownType);
    EXPECT_EQ(unknownType->type, LoggerFileType::Unknown);
}

TEST(LogFileName, PatternsSeparateServiceSessionAndUsers) {
    const std::string service = "kv7etlm-info-2024-03-05-091502.txt";
    const std::string session = "kv7etlmu-debug-501-2024-03-05-091502.txt";
    EXPECT_TRUE(LogFileNamePattern::Service().Matches(service));
    EXPECT_FALSE(LogFileNamePattern::Service().Matches(session));
    EXPECT_TRUE(LogFileNamePattern::Session(501).Matches(session));
    EXPECT_FALSE(LogFileNamePattern::Session(502).Matches(session));
    EXPECT_FALSE(LogFileNamePattern::Session(501).Matches(service));
    EXPECT_TRUE(LogFileNamePattern::AnySession().Matches(session));
    // Near misses: a type word that merely starts with "info", text after the extension, and a
    // month without its leading zero. They show that the pattern covers the whole name and fixed
    // digit counts, not just a prefix.
    EXPECT_FALSE(LogFileNamePattern::Service().Matches("kv7etlm-information-2024-03-05-091502.txt"));
    EXPECT_FALSE(LogFileNamePattern::Service().Matches("kv7etlm-info-2024-03-05-091502.txt.old"));
    EXPECT_FALSE(LogFileNamePattern::Service().Matches("kv7etlm-info-2024-3-05-091502.txt"));
}

}  // namespace
}  // namespace telemetry
