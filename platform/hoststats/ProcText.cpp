// Reads of kernel text files into the caller's buffer, so a warm sample allocates nothing.
#include "platform/hoststats/ProcText.h"

#include <algorithm>
#include <limits>

#include "platform/procfs/KernelFile.h"
#include "platform/procfs/KeyValueText.h"

namespace platform::hoststats {

// An unreadable file and an empty one look alike to the caller; the parsers then find no key and
// report absence.
std::string_view readProcText(const char* path, char* buffer, std::size_t capacity) {
    return procfs::readKernelFileInto(path, buffer, capacity).value_or(std::string_view());
}

// With " 12 34" and at = 0, the digits run from 1 to 3, so it returns 12 and sets at to 3, ready
// for 34. On failure at keeps its value.
std::optional<std::int64_t> nextNumber(std::string_view text, std::size_t& at) {
    const auto start = text.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    // A number that runs to the end of the text finds no non-digit, and min turns that npos into
    // the text's size.
    const auto end = std::min(text.find_first_not_of("0123456789", start), text.size());
    const auto number = asFigure(procfs::KeyValueText::numberOf(text.substr(start, end - start)));
    if (number) {
        at = end;
    }
    return number;
}

// Values above the signed maximum are refused, since the cast would make them negative.
std::optional<std::int64_t> asFigure(std::optional<std::uint64_t> number) {
    if (!number || *number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*number);
}

std::optional<std::int64_t> fieldAfter(std::string_view text, std::string_view key) {
    const auto rest = procfs::restOfLineAfter(text, key);
    std::size_t at = 0;
    return rest ? nextNumber(*rest, at) : std::nullopt;
}

}  // namespace platform::hoststats
