/*
 * Splits the line around the command name once, then finds the other fields by counting words in
 * what follows it. Numbers and the state letter both go through field, so a line that was cut
 * short gives an empty optional for them.
 */
#include "platform/procfs/StatLine.h"

#include "platform/procfs/KeyValueText.h"

namespace platform::procfs {
namespace {

constexpr int kFirstFieldAfterCommand = 3;

}  // namespace

std::optional<StatLine> StatLine::parse(std::string_view text) {
    const auto open = text.find(" (");
    const auto close = text.rfind(')');
    // "42 ()" still passes with an empty command: open is 2 and close is 4.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2) {
        return std::nullopt;
    }
    return StatLine(text.substr(0, open), text.substr(open + 2, close - open - 2), text.substr(close + 1));
}

std::optional<std::string_view> StatLine::field(int number) const {
    if (number == 1) {
        return m_id;
    }
    if (number == 2) {
        return m_command;
    }
    // Zero and negative numbers stop here, before the cast below would turn them into huge
    // indexes.
    if (number < kFirstFieldAfterCommand) {
        return std::nullopt;
    }
    // A line end is a blank too: the kernel ends the line with one.
    std::string_view rest = m_rest;
    if (const auto end = rest.find('\n'); end != std::string_view::npos) {
        rest = rest.substr(0, end);
    }
    // Field 3 is word 0 of the rest, so field 22 is word 19.
    return KeyValueText::wordOf(rest, static_cast<std::size_t>(number - kFirstFieldAfterCommand));
}

std::optional<std::uint64_t> StatLine::number(StatField which) const {
    const auto text = field(which);
    return text ? KeyValueText::numberOf(*text) : std::nullopt;
}

std::optional<char> StatLine::state() const {
    const auto text = field(StatField::kState);
    // A word is never empty, so front() has a character to return.
    return text ? std::optional<char>(text->front()) : std::nullopt;
}

}  // namespace platform::procfs
