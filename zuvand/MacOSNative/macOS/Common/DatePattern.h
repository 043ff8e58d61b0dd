#pragma once
// Reads the dates of report files by a date pattern of the platform's pattern language ("yyyy-MM-dd
// HH:mm:ss.SSS ZZZ", "E MMM dd HH:mm:ss yyyy"), as the platform's date formatter does, to
// milliseconds since 1970. Real reports differ from their patterns in small ways the reader
// takes: any number of fraction digits (scaled to milliseconds, the rest cut off), days of one
// digit or space-padded, runs of spaces where the pattern has one. Month and weekday names are
// English only (any case, short or full); the weekday is read, not checked against the date.
//
//   static const auto pattern = DatePattern::compile("yyyy-MM-dd HH:mm:ss.SSS ZZZ");
//   if (auto ms = pattern->millisecondsSince1970("2023-01-05 10:21:33.4567 +0100")) use(*ms);
//
// Letters understood: y M d H m s S Z E; 'quoted' text and other characters are literal. A
// pattern without Z reads the time in the process's time zone (TZ). The whole text must match.
// Immutable after compile; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace macosnative {

class DatePattern {
public:
    // Absent for a pattern holding a letter the reader does not know.
    static std::optional<DatePattern> compile(std::string_view pattern);

    std::optional<std::int64_t> millisecondsSince1970(std::string_view text) const;

private:
    struct Field {
        char letter = 0;  // 0: literal text; ' ': white space
        std::size_t count = 0;
        std::string literal;
    };
    explicit DatePattern(std::vector<Field> fields) : m_fields(std::move(fields)) {}

    std::vector<Field> m_fields;
};

}  // namespace macosnative
