/*
 * Turns the text the kernel keeps for one process into small structs of numbers. A read passes
 * through a helper that loads the whole file, then through a parser for named lines or for the
 * stat line, and then through checks that refuse missing or oversized fields. The identity is cut
 * out of a status read, and the usage joins stat, status and io, taking the first two from the
 * caller when they are given. A failure gives an empty result, and the caller's error is written
 * only then, so its earlier value survives a success.
 */
#include "platform/procstat/ProcessSampleReader.h"

#include <unistd.h>

#include <cstdint>
#include <string_view>

#include "platform/procfs/ImageLink.h"
#include "platform/procfs/KernelFile.h"
#include "platform/procfs/KeyValueText.h"
#include "platform/procfs/StatLine.h"

namespace platform::procstat {
namespace {

// Reads through procfs, reporting the error only when the caller asked for it.
std::optional<std::string> readWhole(const std::filesystem::path& file, std::error_code* error) {
    std::error_code ec;
    auto text = procfs::readKernelFile(file, ec);
    if (!text && error) {
        *error = ec;
    }
    return text;
}

// For files that were read but whose content can't be used; there is no system error to pass on,
// so the code is chosen here.
void fail(std::error_code* error, std::errc code) {
    if (error) {
        *error = std::make_error_code(code);
    }
}

constexpr std::uint64_t kKernelThreadFlag = 0x00200000;  // PF_KTHREAD
constexpr std::string_view kServiceManagerCommand = "systemd";

}  // namespace

ProcessSampleReader::ProcessSampleReader(std::filesystem::path root) : m_root(std::move(root)) {}

std::filesystem::path ProcessSampleReader::processFile(std::int32_t pid, const char* name) const {
    return procfs::processFilePath(m_root, pid, name);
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
    const procfs::KeyValueText fields(*status);
    const auto ppid = fields.number("PPid");
    const auto euid = fields.number("Uid", 1);
    // The ranges are checked before the values are narrowed. Without this a user id of 4294967296
    // would turn into 0, which is root.
    if (!ppid || !euid || *ppid > INT32_MAX || *euid > UINT32_MAX) {
        fail(error, std::errc::bad_message);
        return std::nullopt;
    }
    // A missing parent or user refuses the file, but a missing VmRSS counts as 0: kernel threads
    // have no memory of their own and their status lacks the line.
    return ProcessStatus{{static_cast<std::int32_t>(*ppid), static_cast<std::uint32_t>(*euid)},
                         fields.bytes("VmRSS").value_or(0)};
}

std::optional<ProcessStat> ProcessSampleReader::stat(std::int32_t pid, std::error_code* error) const {
    const auto text = readWhole(processFile(pid, "stat"), error);
    if (!text) {
        return std::nullopt;
    }
    const auto fields = procfs::StatLine::parse(*text);
    if (!fields) {
        fail(error, std::errc::bad_message);
        return std::nullopt;
    }
    // Stands for an absent field, so that one condition can test all four. A field that really
    // held this value would be refused as well.
    const std::uint64_t missing = UINT64_MAX;
    const std::uint64_t parent = fields->number(procfs::StatField::kParentId).value_or(missing);
    const std::uint64_t flags = fields->number(procfs::StatField::kFlags).value_or(missing);
    const std::uint64_t userTicks = fields->number(procfs::StatField::kUserTime).value_or(missing);
    const std::uint64_t systemTicks = fields->number(procfs::StatField::kSystemTime).value_or(missing);
    if (parent == missing || flags == missing || userTicks == missing || systemTicks == missing) {
        fail(error, std::errc::bad_message);
        return std::nullopt;
    }
    ProcessStat read;
    const std::uint64_t perTick = nanosecondsPerTick();
    // Saturates rather than wraps: centuries of processor time.
    const std::uint64_t ticks = userTicks > UINT64_MAX - systemTicks ? UINT64_MAX : userTicks + systemTicks;
    // Dividing the limit first finds an overflow without causing one. At 100 ticks a second a tick
    // is 10,000,000 ns, so 250 user and 150 system ticks make 4,000,000,000 ns.
    read.cpuTimeNs = ticks > UINT64_MAX / perTick ? UINT64_MAX : ticks * perTick;
    read.kernelThread = (flags & kKernelThreadFlag) != 0;
    // All three tests are needed: process 1 may carry the same name, a namesake can run under
    // another parent, and process 1 has many other children. The name is compared whole, so
    // "systemd-journal" does not match.
    read.userServiceManager = pid != 1 && parent == 1 && fields->command() == kServiceManagerCommand;
    return read;
}

std::optional<std::string> ProcessSampleReader::executablePath(std::int32_t pid, std::size_t capacity,
                                                               std::error_code* error) const {
    std::error_code read;
    auto target = procfs::readImageLink(processFile(pid, "exe"), read);
    if (!target) {
        if (error) {
            *error = read;
        }
        return std::nullopt;
    }
    // The limit counts one byte more than the path, as a terminating zero would need.
    // "/usr/bin/worker" has 15 bytes: a capacity of 16 takes it and 15 refuses it.
    if (target->size() >= capacity) {
        fail(error, std::errc::filename_too_long);
        return std::nullopt;
    }
    return target;
}

std::optional<ProcessUsage> ProcessSampleReader::usage(std::int32_t pid, std::error_code* error,
                                                       const ProcessStatus* known, const ProcessStat* knownStat) const {
    // The sources are taken in the order stat, status, io, and the first failure ends the call, so
    // the error names the earliest one. What the caller passes is copied and need not outlive the
    // call.
    const auto times = knownStat ? std::optional<ProcessStat>(*knownStat) : stat(pid, error);
    if (!times) {
        return std::nullopt;
    }
    // The local variable hides the method of the same name already in its own initializer, hence
    // the "this->".
    const auto status = known ? std::optional<ProcessStatus>(*known) : this->status(pid, error);
    if (!status) {
        return std::nullopt;
    }
    const auto io = readWhole(processFile(pid, "io"), error);
    if (!io) {
        return std::nullopt;
    }
    const procfs::KeyValueText ioFields(*io);
    const auto readBytes = ioFields.number("read_bytes");
    const auto writtenBytes = ioFields.number("write_bytes");
    if (!readBytes || !writtenBytes) {
        fail(error, std::errc::bad_message);
        return std::nullopt;
    }
    ProcessUsage used;
    used.cpuTimeNs = times->cpuTimeNs;
    used.residentBytes = status->residentBytes;
    used.readBytes = *readBytes;
    used.writtenBytes = *writtenBytes;
    return used;
}

std::uint64_t ProcessSampleReader::nanosecondsPerTick() {
    // The division drops any remainder. When the system gives no rate, the fallback is the tick
    // length of 100 ticks a second.
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    return ticksPerSecond > 0 ? 1'000'000'000ULL / static_cast<std::uint64_t>(ticksPerSecond) : 10'000'000ULL;
}

std::uint32_t ProcessSampleReader::activeProcessorCount() {
    // sysconf answers -1 when it can't tell, which becomes 0 here, so a caller must check before
    // dividing by the count.
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<std::uint32_t>(count) : 0;
}

}  // namespace platform::procstat
