#include "platform/process/ProcessFacts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace platform::process {
namespace {

std::error_code LastError() {
    return {errno, std::generic_category()};
}

std::error_code Malformed() {
    return std::make_error_code(std::errc::bad_message);
}

std::optional<std::string> ReadText(const std::filesystem::path& path, std::error_code& ec) {
    errno = 0;
    std::ifstream in(path);
    if (!in) {
        ec = errno != 0 ? LastError() : std::make_error_code(std::errc::no_such_file_or_directory);
        return std::nullopt;
    }
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        ec = std::make_error_code(std::errc::io_error);
        return std::nullopt;
    }
    return text;
}

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string_view> SplitBlanks(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    while (true) {
        pos = text.find_first_not_of(" \t\n", pos);
        if (pos == std::string_view::npos) {
            return fields;
        }
        const auto end = text.find_first_of(" \t\n", pos);
        fields.push_back(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        if (end == std::string_view::npos) {
            return fields;
        }
        pos = end;
    }
}

// The value of the line "<key><blank>..." of a "key value" file such as /proc/PID/status.
std::optional<std::string_view> FindLine(std::string_view text, std::string_view key) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const auto line = text.substr(pos, end - pos);
        if (line.starts_with(key)) {
            return line.substr(key.size());
        }
        pos = end + 1;
    }
    return std::nullopt;
}

}  // namespace

ProcessFacts::ProcessFacts(std::filesystem::path root) : m_root(std::move(root)) {}

const ProcessFacts& ProcessFacts::System() {
    static const ProcessFacts system;
    return system;
}

std::filesystem::path ProcessFacts::ProcessFile(std::uint32_t pid, const char* name) const {
    return m_root / std::to_string(pid) / name;
}

std::uint32_t ProcessFacts::EffectiveUserId(std::uint32_t pid, std::error_code& ec) const {
    ec.clear();
    const auto status = ReadText(ProcessFile(pid, "status"), ec);
    if (!status) {
        return 0;
    }
    const auto uidLine = FindLine(*status, "Uid:");
    const auto ids = uidLine ? SplitBlanks(*uidLine) : std::vector<std::string_view>{};
    const auto effective = ids.size() >= 2 ? ParseNumber<std::uint32_t>(ids[1]) : std::nullopt;
    if (!effective) {
        ec = Malformed();
        return 0;
    }
    return *effective;
}

std::string ProcessFacts::ImagePath(std::uint32_t pid, std::error_code& ec) const {
    ec.clear();
    const auto exe = ProcessFile(pid, "exe");
    std::string target(4096, '\0');
    const auto length = readlink(exe.c_str(), target.data(), target.size());
    if (length < 0) {
        ec = LastError();
        return {};
    }
    if (static_cast<std::size_t>(length) == target.size() || length == 0 || target[0] != '/') {
        ec = Malformed();
        return {};
    }
    target.resize(static_cast<std::size_t>(length));

    // The link names the image's path at exec time; make sure that path still leads to the
    // running image, so a caller that checks the file checks what actually runs.
    struct stat running {};
    struct stat atPath {};
    if (stat(exe.c_str(), &running) != 0) {
        ec = LastError();
        return {};
    }
    if (stat(target.c_str(), &atPath) != 0 || running.st_dev != atPath.st_dev || running.st_ino != atPath.st_ino) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return {};
    }
    return target;
}

std::optional<std::uint64_t> ProcessFacts::StartTicks(std::uint32_t pid, std::error_code& ec) const {
    const auto stat = ReadText(ProcessFile(pid, "stat"), ec);
    if (!stat) {
        return std::nullopt;
    }
    // The command name in parentheses may hold blanks and ')' itself; fields follow the last ')'.
    const auto nameEnd = stat->rfind(')');
    if (nameEnd == std::string::npos) {
        ec = Malformed();
        return std::nullopt;
    }
    constexpr std::size_t kStartTimeField = 19;  // field 22 overall; fields after ')' start at 3
    const auto fields = SplitBlanks(std::string_view(*stat).substr(nameEnd + 1));
    const auto ticks =
        fields.size() > kStartTimeField ? ParseNumber<std::uint64_t>(fields[kStartTimeField]) : std::nullopt;
    if (!ticks) {
        ec = Malformed();
    }
    return ticks;
}

timeval ProcessFacts::StartTime(std::uint32_t pid, std::error_code& ec) const {
    ec.clear();
    const auto boot = BootTime(ec);
    if (ec) {
        return {};
    }
    const auto ticks = StartTicks(pid, ec);
    if (!ticks) {
        return {};
    }
    const auto ticksPerSecond = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
    timeval start{};
    start.tv_sec = boot.tv_sec + static_cast<time_t>(*ticks / ticksPerSecond);
    start.tv_usec = static_cast<suseconds_t>((*ticks % ticksPerSecond) * 1000000 / ticksPerSecond);
    return start;
}

std::uint64_t ProcessFacts::StartTimeSinceBootUs(std::uint32_t pid, std::error_code& ec) const {
    ec.clear();
    const auto ticks = StartTicks(pid, ec);
    if (!ticks) {
        return 0;
    }
    const auto ticksPerSecond = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
    return *ticks / ticksPerSecond * 1000000 + *ticks % ticksPerSecond * 1000000 / ticksPerSecond;
}

timeval ProcessFacts::BootTime(std::error_code& ec) const {
    ec.clear();
    std::lock_guard lock(m_bootTimeMutex);
    if (!m_bootTimeSeconds) {
        const auto stat = ReadText(m_root / "stat", ec);
        if (!stat) {
            return {};
        }
        const auto line = FindLine(*stat, "btime ");
        const auto fields = line ? SplitBlanks(*line) : std::vector<std::string_view>{};
        m_bootTimeSeconds = fields.size() == 1 ? ParseNumber<std::int64_t>(fields[0]) : std::nullopt;
        if (!m_bootTimeSeconds) {
            ec = Malformed();
            return {};
        }
    }
    timeval boot{};
    boot.tv_sec = static_cast<time_t>(*m_bootTimeSeconds);
    return boot;
}

}  // namespace platform::process
