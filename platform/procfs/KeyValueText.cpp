/*
 * Finds a named line by scanning the text from its start at each lookup, then picks words out of
 * that line's value. The number and byte lookups both go through value, wordOf and numberOf, so a
 * missing line, a missing word and a malformed number all end as an empty optional. Results are
 * views into the caller's text, and nothing is cached between calls.
 */
#include "platform/procfs/KeyValueText.h"

#include <charconv>
#include <limits>

namespace platform::procfs {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Calls take(line) for each line until it answers true.
template <typename Take>
void eachLine(std::string_view text, Take take) {
    // A line end that closes the text leaves nothing behind it, so no extra empty line is handed
    // out; an empty line in the middle is.
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (take(text.substr(0, end))) {
            return;
        }
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
}

}  // namespace

KeyValueText::KeyValueText(std::string_view text, Separator separator) : m_text(text), m_separator(separator) {}

std::optional<std::string_view> KeyValueText::value(std::string_view name) const {
    std::optional<std::string_view> found;
    eachLine(m_text, [&](std::string_view line) {
        if (m_separator == Separator::kColon) {
            // Only the first colon splits the line, so a value may hold colons of its own.
            const auto colon = line.find(':');
            if (colon == std::string_view::npos || trim(line.substr(0, colon)) != name) {
                return false;
            }
            found = trim(line.substr(colon + 1));
            return true;
        }
        const auto blank = line.find_first_of(kBlanks);
        // Without a blank the whole line is the name, and its value is then empty rather than
        // missing. The name is not trimmed here, so a line that opens with a blank has an empty
        // name.
        if (line.substr(0, blank) != name) {
            return false;
        }
        found = blank == std::string_view::npos ? std::string_view() : trim(line.substr(blank));
        return true;
    });
    return found;
}

std::optional<std::uint64_t> KeyValueText::number(std::string_view name, std::size_t index) const {
    const auto text = value(name);
    const auto word = text ? wordOf(*text, index) : std::nullopt;
    return word ? numberOf(*word) : std::nullopt;
}

std::optional<std::uint64_t> KeyValueText::bytes(std::string_view name) const {
    const auto text = value(name);
    const auto first = text ? wordOf(*text, 0) : std::nullopt;
    const auto count = first ? numberOf(*first) : std::nullopt;
    if (!count) {
        return std::nullopt;
    }
    const auto unit = wordOf(*text, 1);
    if (!unit) {
        return count;
    }
    // A third word makes the value something other than a count with a unit. The largest count
    // that passes is 18014398509481983; one more would overflow when multiplied by 1024.
    if (*unit != "kB" || wordOf(*text, 2) || *count > std::numeric_limits<std::uint64_t>::max() / 1024) {
        return std::nullopt;
    }
    return *count * 1024;
}

// Skips blanks, then finds the word's end, once per word: in "1000 0 7" index 2 passes the words
// at 0 and 5 and returns "7". The word is never empty and points into `value`, which lets callers
// work out where it ended.
std::optional<std::string_view> KeyValueText::wordOf(std::string_view value, std::size_t index) {
    std::size_t at = 0;
    for (std::size_t seen = 0;; ++seen) {
        at = value.find_first_not_of(kBlanks, at);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        const auto end = value.find_first_of(kBlanks, at);
        if (seen == index) {
            return value.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        }
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        at = end;
    }
}

std::optional<std::uint64_t> KeyValueText::numberOf(std::string_view word) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // from_chars stops quietly at the first character that is no digit, so "12kB" would read as 12
    // without the check of the end.
    if (error != std::errc{} || end != word.data() + word.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string_view> restOfLineAfter(std::string_view text, std::string_view prefix) {
    std::optional<std::string_view> found;
    eachLine(text, [&](std::string_view line) {
        if (!line.starts_with(prefix)) {
            return false;
        }
        found = line.substr(prefix.size());
        return true;
    });
    return found;
}

}  // namespace platform::procfs
