// The process's memory use from the kernel's per-process record, /proc/self/statm: one line of
// seven page counts in the order of ProcessMemory's fields.
#include "platform/host/ProcessMemory.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace platform::host {
namespace {

// The next unsigned number after blanks at *cursor; nothing when there is none.
std::optional<std::uint64_t> nextNumber(const char** cursor, const char* end) {
    const char* p = *cursor;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n')) {
        p++;
    }
    std::uint64_t value = 0;
    const auto [after, error] = std::from_chars(p, end, value);
    if (error != std::errc{}) {
        return std::nullopt;
    }
    *cursor = after;
    return value;
}

}  // namespace

std::optional<ProcessMemory> processMemoryUsage(const std::filesystem::path& procRoot) {
    std::ifstream in(procRoot / "self" / "statm");
    if (!in) {
        return std::nullopt;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const char* cursor = text.data();
    const char* end = text.data() + text.size();
    ProcessMemory usage;
    for (std::uint64_t* field : {&usage.sizePages, &usage.residentPages, &usage.sharedPages, &usage.textPages,
                                 &usage.libraryPages, &usage.dataPages, &usage.dirtyPages}) {
        const auto value = nextNumber(&cursor, end);
        if (!value) {
            return std::nullopt;
        }
        *field = *value;
    }
    return usage;
}

}  // namespace platform::host
