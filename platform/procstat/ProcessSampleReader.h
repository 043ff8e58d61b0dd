#pragma once
// One process's identity and resource use as the kernel accounts them, for a sampler that walks
// every process of the machine and sums what each used over a window.
//
//   platform::procstat::ProcessSampleReader reader;          // or ProcessSampleReader(folder)
//   if (auto who = reader.identity(pid)) ... who->ppid, who->effectiveUid ...
//   if (auto stat = reader.stat(pid); stat && !stat->kernelThread) ... a program runs ...
//   if (auto used = reader.usage(pid)) ... used->cpuTimeNs, used->residentBytes ...
//   auto path = reader.executablePath(pid, 1024);
//
// Processor time is user plus system time in nanoseconds (clock ticks scaled by the tick
// length), not divided by the processor count. Each call reads the files anew; a process that
// exited or that the caller may not inspect answers absent with the error of the failed read.
// Stateless apart from the root; thread-safe.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace platform::procstat {

// Where the machine's own process accounting is mounted.
inline constexpr const char* kSystemRoot = "/proc";

struct ProcessIdentity {
    std::int32_t ppid = 0;
    std::uint32_t effectiveUid = 0;
};

// What "status" says of a process: its identity and its resident set (0 when it has none).
struct ProcessStatus {
    ProcessIdentity identity;
    std::uint64_t residentBytes = 0;
};

// What "stat" says of a process: its processor time and what kind of process it is.
struct ProcessStat {
    std::uint64_t cpuTimeNs = 0;
    // One of the kernel's own threads (PF_KTHREAD in its flags): it runs no program. Inside a PID
    // namespace process 2 is an ordinary process, so the flag, not the id, tells.
    bool kernelThread = false;
    // A per-user instance of the service manager ("systemd --user", a child of process 1): it
    // starts the applications of its user's sessions, as the system's launchd does.
    bool userServiceManager = false;
};

struct ProcessUsage {
    std::uint64_t cpuTimeNs = 0;
    std::uint64_t residentBytes = 0;
    std::uint64_t readBytes = 0;
    std::uint64_t writtenBytes = 0;
};

class ProcessSampleReader {
public:
    explicit ProcessSampleReader(std::filesystem::path root = kSystemRoot);

    // The parent ("PPid:") and the effective user (second value of "Uid:") from "status".
    std::optional<ProcessIdentity> identity(std::int32_t pid, std::error_code* error = nullptr) const;

    // Identity and resident set from one read of "status".
    std::optional<ProcessStatus> status(std::int32_t pid, std::error_code* error = nullptr) const;

    // Processor time and kind from one read of "stat".
    std::optional<ProcessStat> stat(std::int32_t pid, std::error_code* error = nullptr) const;

    // The target of the "exe" link, without the " (deleted)" the kernel adds once the file was
    // removed or replaced (a program updated in place keeps its name); absent, with the error,
    // when there is none (kernel threads; EACCES for a process of another user without
    // privilege) or when it takes `capacity` bytes or more (ENAMETOOLONG).
    std::optional<std::string> executablePath(std::int32_t pid, std::size_t capacity,
                                              std::error_code* error = nullptr) const;

    // Times from "stat", the resident set from "status" (0 when the process has none), the
    // storage bytes from "io" ("read_bytes", "write_bytes"); absent when any file is unreadable.
    // A caller that read "status" or "stat" a moment ago passes them as `known` and `knownStat`,
    // and they are not read again.
    std::optional<ProcessUsage> usage(std::int32_t pid, std::error_code* error = nullptr,
                                      const ProcessStatus* known = nullptr,
                                      const ProcessStat* knownStat = nullptr) const;

    // The length of one clock tick of "stat" in nanoseconds.
    static std::uint64_t nanosecondsPerTick();
    // Processors online now; 0 when the system cannot say.
    static std::uint32_t activeProcessorCount();

private:
    std::filesystem::path processFile(std::int32_t pid, const char* name) const;

    std::filesystem::path m_root;
};

}  // namespace platform::procstat
