/*
 * Reads single facts about a process from procfs text and links and checks their shape before
 * handing them out. Failures are told through the error code: the system's own error when a call
 * fails, bad_message when the content is not as expected. Both start times build on startTicks;
 * the wall-clock one adds the boot time, which is kept under a mutex after its first good read.
 */
#include "platform/process/ProcessFacts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/procfs/KernelFile.h"
#include "platform/procfs/KeyValueText.h"
#include "platform/procfs/StatLine.h"

namespace platform::process {
namespace {

// Call it right after the failing call, before anything else can change errno.
std::error_code lastError() {
    return {errno, std::generic_category()};
}

std::error_code malformed() {
    return std::make_error_code(std::errc::bad_message);
}

}  // namespace

ProcessFacts::ProcessFacts(std::filesystem::path root) : m_root(std::move(root)) {}

const ProcessFacts& ProcessFacts::system() {
    // Built on first use, once even when threads race for it. Its callers share one stored boot
    // time.
    static const ProcessFacts system;
    return system;
}

std::uint32_t ProcessFacts::effectiveUserId(std::uint32_t pid, std::error_code& ec) const {
    ec.clear();
    const auto status = procfs::readKernelFile(procfs::processFilePath(m_root, pid, "status"), ec);
    if (!status) {
        // 0 is also root's id, so callers must look at ec before using the result.
        return 0;
    }
    // Index 1 is the effective id: "Uid: 1000 0 0 0" gives 0, not the real id 1000.
    const auto effective = procfs::KeyValueText(*status).number("Uid", 1);
    if (!effective || *effective > std::numeric_limits<std::uint32_t>::max()) {
        ec = malformed();
        return 0;
    }
    return static_cast<std::uint32_t>(*effective);
}

std::string ProcessFacts::imagePath(std::uint32_t pid, std::error_code& ec) const {
    ec.clear();
    const auto exe = procfs::processFilePath(m_root, pid, "exe");
    std::string target(4096, '\0');
    const auto length = readlink(exe.c_str(), target.data(), target.size());
    if (length < 0) {
        ec = lastError();
        return {};
    }
    // readlink cuts a long target without an error and adds no terminator, so a full buffer may
    // hold only part of the path.
    if (static_cast<std::size_t>(length) == target.size() || length == 0 || target[0] != '/') {
        ec = malformed();
        return {};
    }
    target.resize(static_cast<std::size_t>(length));

    // The link names the image's path at exec time; make sure that path still leads to the
    // running image, so a caller that checks the file checks what actually runs.
    struct stat running {};
    struct stat atPath {};
    // Following the exe link reaches the running image itself, even after its name was removed.
    if (stat(exe.c_str(), &running) != 0) {
        ec = lastError();
        return {};
    }
    // An inode number is unique within its device only, so both must match. A file replaced under
    // the same name has another inode and fails here.
    if (stat(target.c_str(), &atPath) != 0 || running.st_dev != atPath.st_dev || running.st_ino != atPath.st_ino) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return {};
    }
    return target;
}

// Does not clear ec; the callers do so first.
std::optional<std::uint64_t> ProcessFacts::startTicks(std::uint32_t pid, std::error_code& ec) const {
    const auto text = procfs::readKernelFile(procfs::processFilePath(m_root, pid, "stat"), ec);
    if (!text) {
        return std::nullopt;
    }
    const auto stat = procfs::StatLine::parse(*text);
    const auto ticks = stat ? stat->number(procfs::StatField::kStartTime) : std::nullopt;
    if (!ticks) {
        ec = malformed();
    }
    return ticks;
}

timeval ProcessFacts::startTime(std::uint32_t pid, std::error_code& ec) const {
    ec.clear();
    const auto boot = bootTime(ec);
    // A timeval has no empty value, so ec alone tells whether the boot time was read.
    if (ec) {
        return {};
    }
    const auto ticks = startTicks(pid, ec);
    if (!ticks) {
        return {};
    }
    const auto ticksPerSecond = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
    timeval start{};
    start.tv_sec = boot.tv_sec + static_cast<time_t>(*ticks / ticksPerSecond);
    // The remainder is multiplied before the division to keep the fraction. At 100 ticks a second,
    // 12345 ticks are 123 s and 45 ticks, which give 450000 us.
    start.tv_usec = static_cast<suseconds_t>((*ticks % ticksPerSecond) * 1000000 / ticksPerSecond);
    return start;
}

std::uint64_t ProcessFacts::startTimeSinceBootUs(std::uint32_t pid, std::error_code& ec) const {
    ec.clear();
    const auto ticks = startTicks(pid, ec);
    if (!ticks) {
        return 0;
    }
    const auto ticksPerSecond = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
    // Whole seconds are split off first, so just the small remainder is multiplied ahead of its
    // division: 12345 ticks at 100 a second give 123000000 + 450000 us.
    return *ticks / ticksPerSecond * 1000000 + *ticks % ticksPerSecond * 1000000 / ticksPerSecond;
}

timeval ProcessFacts::bootTime(std::error_code& ec) const {
    ec.clear();
    // Held across the read, so threads that arrive together read the file once. A failure stores
    // nothing, and the next call tries again.
    thread::MutexLock lock(m_bootTimeMutex);
    if (!m_bootTimeSeconds) {
        const auto stat = procfs::readKernelFile(m_root / "stat", ec);
        if (!stat) {
            return {};
        }
        // One number: "btime 1 2" is not the kernel's line.
        const auto line = procfs::KeyValueText(*stat, procfs::KeyValueText::Separator::kBlank).value("btime");
        const auto value =
            line && !procfs::KeyValueText::wordOf(*line, 1) ? procfs::KeyValueText::numberOf(*line) : std::nullopt;
        // The upper bound keeps the cast to a signed number from turning negative.
        if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            ec = malformed();
            return {};
        }
        m_bootTimeSeconds = static_cast<std::int64_t>(*value);
    }
    timeval boot{};
    boot.tv_sec = static_cast<time_t>(*m_bootTimeSeconds);
    return boot;
}

}  // namespace platform::process
