#pragma once
// The named lines of the kernel's text files, looked up by name: "name: value" in
// "/proc/<pid>/status", "io", "meminfo" and "cpuinfo" (where blanks may stand before the colon),
// "name value" in "vmstat" and "/proc/stat"; with the numbers in a value and the unit after one.
//
//   KeyValueText status(text);                             // "Uid:\t1000\t0\t0\t0\n..."
//   std::optional<std::uint64_t> euid = status.number("Uid", 1);
//   std::optional<std::uint64_t> rss = status.bytes("VmRSS");     // "2048 kB" -> 2097152
//   KeyValueText vmstat(text, KeyValueText::Separator::kBlank);
//   std::optional<std::uint64_t> faults = vmstat.number("pgfault");
//
// A name matches a line's whole name, never a part of it ("Active" is not "Active(file)"); the
// first line of a name counts. A view over the caller's text, which must outlive it. Allocates
// nothing, so samplers that read into buffers on the stack use it too. Any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::procfs {

class KeyValueText {
public:
    enum class Separator {
        kColon,  // the name ends at the first ':'
        kBlank,  // the name ends at the first blank
    };

    explicit KeyValueText(std::string_view text, Separator separator = Separator::kColon);

    // The value of the line, without the blanks around it; nothing when no line has that name.
    std::optional<std::string_view> value(std::string_view name) const;

    // The index-th word of the value as an unsigned decimal; nothing when the line is missing,
    // has fewer words, or that word is not a number that fits.
    std::optional<std::uint64_t> number(std::string_view name, std::size_t index = 0) const;

    // The value's first word as a count of bytes: "kB" after it means kibibytes, no unit bytes.
    // Nothing for another unit, and when the count does not fit.
    std::optional<std::uint64_t> bytes(std::string_view name) const;

    // The index-th blank-separated word of a value; nothing when it has fewer.
    static std::optional<std::string_view> wordOf(std::string_view value, std::size_t index);

    // A word that is all decimal digits, as a number; nothing otherwise or when it does not fit.
    static std::optional<std::uint64_t> numberOf(std::string_view word);

private:
    std::string_view m_text;
    Separator m_separator;
};

// The rest of the first line that begins with `prefix`, for files whose lines are known by
// their opening text; nothing when no line begins so.
std::optional<std::string_view> restOfLineAfter(std::string_view text, std::string_view prefix);

}  // namespace platform::procfs
