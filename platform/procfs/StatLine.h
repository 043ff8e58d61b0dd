#pragma once
// The one line of "/proc/<pid>/stat" (and of a thread's "task/<tid>/stat"): the id, the command
// name in parentheses, then blank-separated fields, numbered as the kernel's documentation
// numbers them (the state is field 3). The command name may hold blanks and ')' itself, so it
// ends at the last ')' of the line.
//
//   const auto stat = StatLine::parse(text);               // "42 (my (odd) name) S 7 ..."
//   if (stat) use(stat->state(), stat->number(StatField::kStartTime));
//
// A view over the caller's text, which must outlive it. Allocates nothing. Any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::procfs {

// The fields the platform reads, by their number in the line.
enum class StatField : int {
    kState = 3,  // one letter: R running, S sleeping, D disk wait, Z zombie, ...
    kParentId = 4,
    kFlags = 9,        // PF_* flags (PF_KTHREAD 0x00200000: a kernel thread)
    kUserTime = 14,    // clock ticks in user mode
    kSystemTime = 15,  // clock ticks in kernel mode
    kStartTime = 22,   // clock ticks after boot when the process started
};

class StatLine {
public:
    // Nothing when the text has no command name in parentheses after the id.
    static std::optional<StatLine> parse(std::string_view text);

    // The command name, between the first '(' and the last ')'.
    std::string_view command() const { return m_command; }

    // The field with that number (1 the id, 2 the command name without its parentheses); nothing when
    // the line ends before it, as a cut read does.
    std::optional<std::string_view> field(int number) const;
    std::optional<std::string_view> field(StatField field) const { return this->field(static_cast<int>(field)); }

    // The field as an unsigned decimal; nothing when it is missing or not a number that fits.
    std::optional<std::uint64_t> number(StatField field) const;

    // The state letter; nothing when the line ends before it.
    std::optional<char> state() const;

private:
    StatLine(std::string_view id, std::string_view command, std::string_view rest)
        : m_id(id), m_command(command), m_rest(rest) {}

    std::string_view m_id;
    std::string_view m_command;
    std::string_view m_rest;  // what follows the command name's ')'
};

}  // namespace platform::procfs
