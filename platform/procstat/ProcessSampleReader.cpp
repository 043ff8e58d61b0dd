#include "platform/procstat/ProcessSampleReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <vector>

namespace platform::procstat {
namespace {

// Plain reads: a snapshot reads three small files of every process, and a stream's setup
// would cost as much as the kernel's work of making them.
std::optional<std::string> readWhole(const std::filesystem::path& file, std::error_code* error) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) {
            *error = std::error_code(errno, std::generic_category());
        }
        return std::nullopt;
    }
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            if (error) {
                *error = std::error_code(errno, std::generic_category());
            }
            ::close(fd);
            return std::nullopt;
        }
        break;
    }
    ::close(fd);
    return bytes;
}

std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    const auto [rest, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc() || rest == text.data()) {
        return std::nullopt;
    }
    return value;
}

// The text after "key" at the start of a line, or absent.
std::optional<std::string_view> lineValue(std::string_view text, std::string_view key) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        if (line.substr(0, key.size()) == key) {
            return line.substr(key.size());
        }
        start = end + 1;
    }
    return std::nullopt;
}

// The fields after the command name, which may hold blanks and parentheses of its own: the
// last ')' ends it. Field 3 of the file (the state) is the first one returned.
std::vector<std::string_view> statFields(std::string_view text) {
    std::vector<std::string_view> fields;
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos) {
        return fields;
    }
    std::string_view rest = text.substr(close + 1);
    while (!rest.empty()) {
        const std::size_t begin = rest.find_first_not_of(" \n");
        if (begin == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(begin);
        const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    return fields;
}

void fail(std::error_code* error, std::errc code) {
    if (error) {
        *error = std::make_error_code(code);
    }
}

}  // namespace

ProcessSampleReader::ProcessSampleReader(std::filesystem::path root) : m_root(std::move(root)) {}

std::filesystem::path ProcessSampleReader::processFile(std::int32_t pid, const char* name) const {
    return m_root / std::to_string(pid) / name;
}

std::optional<ProcessIdentity> ProcessSampleReader::identity(std::int32_t pid, std::error_code* error) const {
    const auto read = status(pid, error);
    return read ? std::optional<ProcessIdentity>(read->identity) : std::nullopt;
}

std::optional<ProcessStatus> ProcessSampleReader::status(std::int32_t pid, std::error_code* error) const {
    const auto status = readWhole(processFile(pid, "status"), error);
    if (!status) {
        return std::nullopt;
    }
    const auto ppidText = lineValue(*status, "PPid:");
    const auto uidText = lineValue(*status, "Uid:");
    if (!ppidText || !uidText) {
        fail(error, std::errc::bad_message);
        return std::nullopt;
    }
    std::string_view uids = *uidText;
    const std::size_t realEnd = uids.find_first_not_of(" \t");
    if (realEnd == std::string_view::npos) {
        fail(error, std::errc::bad_message);
        return std::nullopt;
    }
    uids.remove_prefix(realEnd);
    const std::size_t afterReal = uids.find_first_of(" \t");
    const auto ppid = parseUnsigned(*ppidText);
    const auto euid = afterReal == std::string_view::npos ? std::nullopt : parseUnsigned(uids.substr(afterReal));
    if (!ppid || !euid || *ppid > INT32_MAX || *euid > UINT32_MAX) {
        fail(error, std::errc::bad_message);
        return std::nullopt;
    }
    ProcessStatus read{{static_cast<std::int32_t>(*ppid), static_cast<std::uint32_t>(*euid)}, 0};
    if (const auto rss = lineValue(*status, "VmRSS:")) {
        if (const auto kilobytes = parseUnsigned(*rss)) {
            read.residentBytes = *kilobytes * 1024;
        }
    }
    return read;
}

std::optional<std::string> ProcessSampleReader::executablePath(std::int32_t pid, std::size_t capacity) const {
    std::vector<char> buffer(capacity == 0 ? 1 : capacity, '\0');
    const std::string link = processFile(pid, "exe").string();
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 1 || static_cast<std::size_t>(length) >= capacity) {
        return std::nullopt;
    }
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::optional<ProcessUsage> ProcessSampleReader::usage(std::int32_t pid, std::error_code* error,
                                                       const ProcessStatus* known) const {
    const auto stat = readWhole(processFile(pid, "stat"), error);
    if (!stat) {
        return std::nullopt;
    }
    const auto status = known ? std::optional<ProcessStatus>(*known) : this->status(pid, error);
    if (!status) {
        return std::nullopt;
    }
    const auto io = readWhole(processFile(pid, "io"), error);
    if (!io) {
        return std::nullopt;
    }
    // utime and stime are fields 14 and 15 of the file: 12 and 13 after the command name.
    const auto fields = statFields(*stat);
    if (fields.size() < 13) {
        fail(error, std::errc::bad_message);
        return std::nullopt;
    }
    const auto userTicks = parseUnsigned(fields[11]);
    const auto systemTicks = parseUnsigned(fields[12]);
    const auto readText = lineValue(*io, "read_bytes:");
    const auto writeText = lineValue(*io, "write_bytes:");
    const auto readBytes = readText ? parseUnsigned(*readText) : std::nullopt;
    const auto writtenBytes = writeText ? parseUnsigned(*writeText) : std::nullopt;
    if (!userTicks || !systemTicks || !readBytes || !writtenBytes) {
        fail(error, std::errc::bad_message);
        return std::nullopt;
    }
    ProcessUsage used;
    const std::uint64_t perTick = nanosecondsPerTick();
    const std::uint64_t ticks = *userTicks + *systemTicks;
    // Saturates rather than wraps: centuries of processor time.
    used.cpuTimeNs = ticks > UINT64_MAX / perTick ? UINT64_MAX : ticks * perTick;
    used.residentBytes = status->residentBytes;
    used.readBytes = *readBytes;
    used.writtenBytes = *writtenBytes;
    return used;
}

std::uint64_t ProcessSampleReader::nanosecondsPerTick() {
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    return ticksPerSecond > 0 ? 1'000'000'000ULL / static_cast<std::uint64_t>(ticksPerSecond) : 10'000'000ULL;
}

std::uint32_t ProcessSampleReader::activeProcessorCount() {
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<std::uint32_t>(count) : 0;
}

}  // namespace platform::procstat
