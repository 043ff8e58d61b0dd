/*
 * Turns the time, type and user of a log file into its name and reads them back out of it.
 * BuildLogFileName writes the creation time as local time; ParseLogFileName cuts the name at its
 * separators, checks each piece and lets mktime make the time again. The patterns look at the
 * whole text, the parser at the pieces, and neither calls the other, so a caller that wants both
 * checks has to make both.
 */
#include "src/lib/tlmLogger/fileLib/LogFileName.h"

#include <cctype>
#include <ctime>
#include <vector>

#include <fmt/format.h>

namespace telemetry {
namespace {

// Goes into the patterns as a format argument, so its braces reach the regex untouched; braces in
// the format strings themselves must be doubled.
constexpr std::string_view kTimeTail = "-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}.txt";

// The rooms the fields of a name are read into; a longer field makes the name unreadable.
constexpr size_t kLogNameRoom = 31;
constexpr size_t kTypeRoom = 9;
constexpr size_t kUserIdRoom = 9;

// Splits at '-' and blanks, dropping empty pieces: the reading the name format was made for.
std::vector<std::string_view> SplitFields(std::string_view name) {
    // The pieces are views into `name` and live only as long as it does.
    std::vector<std::string_view> fields;
    size_t start = 0;
    auto isSeparator = [](char c) { return c == '-' || std::isspace(static_cast<unsigned char>(c)) != 0; };
    // Runs one step past the end so that the last piece is stored too:
    // "kv7etlm-info-2024-03-05-091502.txt" gives six fields, the last being "091502.txt".
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || isSeparator(name[i])) {
            if (i > start)
                fields.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    return fields;
}

bool AllDigits(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return !text.empty();
}

// Expects text that AllDigits has accepted; the callers pass at most four digits, so the value
// cannot overflow.
int Number(std::string_view digits) {
    int value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

}  // namespace

LogFileNamePattern::LogFileNamePattern(const std::string& expression)
    : m_regex(expression, std::regex::ECMAScript | std::regex::optimize) {}

const LogFileNamePattern& LogFileNamePattern::Service() {
    static const LogFileNamePattern pattern(fmt::format(".*-[a-z]{{0,5}}{}", kTimeTail));
    return pattern;
}

// The dashes around the id keep user 100 from matching files of user 1100 or 1000.
LogFileNamePattern LogFileNamePattern::Session(uint32_t userId) {
    return LogFileNamePattern(fmt::format(".*-[a-z]{{0,5}}-{}{}", userId, kTimeTail));
}

const LogFileNamePattern& LogFileNamePattern::AnySession() {
    static const LogFileNamePattern pattern(fmt::format(".*-[a-z]{{0,5}}-[0-9]*{}", kTimeTail));
    return pattern;
}

bool LogFileNamePattern::Matches(std::string_view name) const {
    return std::regex_match(name.begin(), name.end(), m_regex);
}

std::string BuildLogFileName(std::string_view logName, LoggerFileType type, std::optional<uint32_t> userId,
                             int64_t createTime) {
    std::time_t seconds = static_cast<std::time_t>(createTime);
    std::tm local{};
    localtime_r(&seconds, &local);
    // The dash belongs to the user part, so a name without a user gets no doubled dash.
    std::string userPart = userId ? fmt::format("{}-", *userId) : std::string();
    return fmt::format("{}-{}-{}{:04d}-{:02d}-{:02d}-{:02d}{:02d}{:02d}.txt", logName, LoggerFileTypeText(type),
                       userPart, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                       local.tm_sec);
}

std::optional<LogFileNameFields> ParseLogFileName(std::string_view name, bool withUserId) {
    std::vector<std::string_view> fields = SplitFields(name);
    // A log name such as "my-log" adds a seventh field to a service name, which is refused here.
    if (fields.size() != (withUserId ? 7u : 6u))
        return std::nullopt;

    size_t next = 0;
    LogFileNameFields result;
    std::string_view logName = fields[next++];
    std::string_view typeText = fields[next++];
    std::string_view userId = withUserId ? fields[next++] : std::string_view();
    std::string_view year = fields[next++];
    std::string_view month = fields[next++];
    std::string_view day = fields[next++];
    std::string_view timeAndExtension = fields[next++];

    if (logName.size() > kLogNameRoom || typeText.size() > kTypeRoom || userId.size() > kUserIdRoom) {
        return std::nullopt;
    }
    if (year.size() != 4 || !AllDigits(year) || month.size() != 2 || !AllDigits(month) || day.size() != 2 ||
        !AllDigits(day)) {
        return std::nullopt;
    }
    std::string_view clock = timeAndExtension.substr(0, 6);
    // Six digits and at most four more characters, as in "091502.txt"; the extension's text is not
    // compared here.
    if (clock.size() != 6 || !AllDigits(clock) || timeAndExtension.size() > 6 + 4) {
        return std::nullopt;
    }

    std::tm local{};
    local.tm_year = Number(year) - 1900;
    local.tm_mon = Number(month) - 1;
    local.tm_mday = Number(day);
    local.tm_hour = Number(clock.substr(0, 2));
    local.tm_min = Number(clock.substr(2, 2));
    local.tm_sec = Number(clock.substr(4, 2));
    local.tm_isdst = 0;  // the names carry no zone: they are read as standard time

    result.logName = std::string(logName);
    result.type = ParseFileType(typeText);
    result.userId = std::string(userId);
    result.createTime = static_cast<int64_t>(std::mktime(&local));
    return result;
}

}  // namespace telemetry
