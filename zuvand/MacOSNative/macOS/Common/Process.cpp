// Fills a Process from the process table and parses the argument block the way the system lays
// it out; every read of the block is bounded by its size, since nothing promises a final NUL.
#include "MacOSNative/macOS/Common/Process.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace macosnative {
namespace {

// Takes one sequence at a time: the lead byte gives its length, the bytes after it are folded into
// a code point, and the code point's range is checked last. Empty text is valid.
bool isValidUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        // Length 0 is a byte that cannot lead a sequence. 0xC0 and 0xC1 could only spell values
        // that fit in one byte, and the size test keeps the loop below inside the text.
        if (length == 0 || (length == 2 && lead < 0xC2) || i + length > text.size()) {
            return false;
        }
        // The mask keeps the lead's payload bits, 0x0F for length 3. So E2 82 AC starts as 0x2,
        // becomes 0x82, then 0x20AC.
        std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // Refuses values a shorter sequence could hold, the surrogates, and everything past the
        // last code point, 0x10FFFF.
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
            return false;
        }
        i += length;
    }
    return true;
}

timeval currentTime() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return now;
}

// The offset just past the NUL that ends the text starting at `from`, or absent without one.
std::optional<std::size_t> pastText(const std::vector<char>& block, std::size_t from) {
    // The bound is tested first because the size subtraction is unsigned and would wrap for an
    // offset past the end.
    const void* end = from < block.size() ? std::memchr(block.data() + from, '\0', block.size() - from) : nullptr;
    if (end == nullptr) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(static_cast<const char*>(end) - block.data()) + 1;
}

}  // namespace

std::optional<std::string> recordedExecutablePath(const std::vector<char>& block) {
    if (block.size() < 5) {
        return std::nullopt;
    }
    const auto end = pastText(block, 4);
    if (!end) {
        return std::nullopt;
    }
    // The end lies one past the NUL, so both the NUL and the 4 count bytes come off: with
    // "/bin/ls" recorded the end is 12 and the length 7.
    return std::string(block.data() + 4, *end - 1 - 4);
}

std::vector<std::string> argumentsOfBlock(const std::vector<char>& block) {
    std::vector<std::string> arguments;
    if (block.size() <= 4) {
        return arguments;
    }
    std::int32_t count = 0;
    std::memcpy(&count, block.data(), sizeof count);
    auto at = pastText(block, 4);
    if (!at) {
        return arguments;
    }
    // The path may be followed by a run of NULs; the first argument starts at the first byte that
    // is not one.
    std::size_t offset = *at;
    while (offset < block.size() && block[offset] == '\0') {
        ++offset;
    }
    // Compared as signed numbers, so a zero or negative count gives no arguments instead of
    // turning into a huge limit.
    while (offset < block.size() && static_cast<std::int64_t>(arguments.size()) < count) {
        const auto end = pastText(block, offset);
        // A last text cut off by the end of the block is dropped; the arguments before it are
        // kept.
        if (!end) {
            break;
        }
        std::string argument(block.data() + offset, *end - 1 - offset);
        if (isValidUtf8(argument)) {
            arguments.push_back(std::move(argument));
        }
        offset = *end;
    }
    return arguments;
}

Process::Process(std::shared_ptr<const platform::processlist::ProcessTable> table)
    : timestamp(currentTime()), m_table(std::move(table)) {}

// Built on the first call and shared by every record that is given no table of its own.
std::shared_ptr<const platform::processlist::ProcessTable> Process::systemTable() {
    static const auto table = std::make_shared<const platform::processlist::ProcessTable>();
    return table;
}

// The order matters: each later step asks the table by pid, and enumerateAncestors begins its
// chain at ppid. The fields ruid, sid and exit keep their unset value.
std::optional<Process> Process::withPid(std::int32_t pid,
                                        std::shared_ptr<const platform::processlist::ProcessTable> table) {
    Process process(std::move(table));
    process.pid = pid;
    process.ppid = getParentID(pid, *process.m_table);
    process.pathFromPid();
    if (!process.path || process.path->empty()) {
        return std::nullopt;
    }
    process.getArgs();
    process.getUser();
    process.enumerateAncestors();
    return process;
}

std::int32_t Process::getParentID(std::int32_t pid, const platform::processlist::ProcessTable& table) {
    const auto entry = table.entry(pid);
    return entry ? entry->parentId : -1;
}

// Fills uid with the effective user id; without a table entry it stays as it was.
void Process::getUser() {
    if (const auto entry = m_table->entry(pid)) {
        uid = entry->effectiveUserId;
    }
}

// Falls back to the path recorded in the argument block when the table has no image path. That
// text can be empty, which is why withPid tests for an empty path as well as an absent one.
void Process::pathFromPid() {
    std::string image = m_table->imagePath(pid);
    if (!image.empty()) {
        path = std::move(image);
        return;
    }
    const auto block = m_table->argumentBlock(pid);
    if (!block) {
        return;
    }
    if (auto recorded = recordedExecutablePath(*block)) {
        path = std::move(*recorded);
    }
}

// Appends to what the record already holds, so a second call would list the arguments twice.
void Process::getArgs() {
    const auto block = m_table->argumentBlock(pid);
    if (!block) {
        return;
    }
    for (auto& argument : argumentsOfBlock(*block)) {
        arguments.push_back(std::move(argument));
    }
}

// Lists the nearest ancestor first. For pid 500 with parent 400, whose parent is 1, whose parent
// is 0, the result is 400, 1.
void Process::enumerateAncestors() {
    std::int32_t start = pid;
    if (ppid != -1) {
        ancestors.push_back(ppid);
        start = ppid;
    }
    std::int32_t asked = start;
    std::int32_t parent = getParentID(asked, *m_table);
    // The chain ends at a process that is its own parent, at parent 0, or where the table has no
    // entry.
    while (parent != asked && parent != 0 && parent != -1) {
        ancestors.push_back(parent);
        asked = parent;
        parent = getParentID(asked, *m_table);
    }
}

bool Process::isProcessAlive() const {
    // Signal 0 is never delivered, only checked. A refusal for lack of permission still proves the
    // process exists, so only ESRCH counts as gone.
    return !(kill(pid, 0) != 0 && errno == ESRCH);
}

std::string Process::description() const {
    // The ids and the exit value are printed as signed numbers so that an unset 0xFFFFFFFF reads
    // as -1.
    return "pid: " + std::to_string(pid) + " p_type: " + std::to_string(type) +
           " uid: " + std::to_string(static_cast<std::int32_t>(uid)) +
           " ruid: " + std::to_string(static_cast<std::int32_t>(ruid)) +
           " sid: " + std::to_string(static_cast<std::int32_t>(sid)) + " path: " + (path ? *path : "(null)") +
           " exit: " + std::to_string(static_cast<std::int32_t>(exit));
}

}  // namespace macosnative
