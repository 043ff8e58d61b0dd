#pragma once
// Regular expressions over UTF-8 text, through PCRE2: compiled once, matched from any number of
// threads, in time that does not grow with recursion depth (long report lines included).
//
//   auto pattern = Regex::compile("^(/dev/disk[0-9]*)", {.caseInsensitive = true});
//   if (!pattern) log(pattern.error());
//   if (auto match = pattern->firstMatch(name)) use(match->group(1));
//
// Patterns use Perl syntax (the platform's regular expressions take the same for everything the
// callers write). Subjects need not be valid UTF-8: invalid sequences never match a character.
// A Regex is immutable after compile and may be shared by threads; Match values own nothing of
// the subject but positions (group() returns a view into the subject the caller keeps).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::regex {

class Match {
public:
    // Group 0 is the whole match; a group that took no part in the match is absent.
    std::size_t groupCount() const { return m_groups.size(); }
    std::optional<std::pair<std::size_t, std::size_t>> range(std::size_t group) const;
    // The group's text, empty for a group that took no part.
    std::string_view group(std::size_t group) const;
    std::size_t begin() const { return m_groups.front()->first; }
    std::size_t end() const { return m_groups.front()->second; }

private:
    friend class Regex;
    Match(std::string_view subject, std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups)
        : m_subject(subject), m_groups(std::move(groups)) {}

    std::string_view m_subject;
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> m_groups;
};

class Regex {
public:
    struct Options {
        bool caseInsensitive = false;
        // ^ and $ match at line breaks inside the subject.
        bool multiline = false;
        // . matches a line break too.
        bool dotMatchesLineBreaks = false;
    };

    class Compiled;

    // The compiled pattern, or absent with `error` set to PCRE2's message and the offset.
    static std::optional<Regex> compile(std::string_view pattern, Options options, std::string* error = nullptr);
    static std::optional<Regex> compile(std::string_view pattern) { return compile(pattern, Options{}); }

    // The first match at or after byte `start`.
    std::optional<Match> firstMatch(std::string_view subject, std::size_t start = 0) const;
    // Every match, left to right, none overlapping; an empty match moves one character on.
    std::vector<Match> allMatches(std::string_view subject) const;
    bool matches(std::string_view subject) const { return firstMatch(subject).has_value(); }

private:
    explicit Regex(std::shared_ptr<const Compiled> compiled) : m_compiled(std::move(compiled)) {}

    std::shared_ptr<const Compiled> m_compiled;
};

}  // namespace platform::regex
