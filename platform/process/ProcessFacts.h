// Facts the kernel keeps about a running process, read from procfs: its effective user id
// ("/proc/PID/status"), the path of its program image ("/proc/PID/exe") and its start time
// ("/proc/PID/stat" with the boot time of "/proc/stat").
//
//   std::error_code ec;
//   const auto uid = ProcessFacts::system().effectiveUserId(pid, ec);
//   if (ec) { ... the process is gone or unreadable ... }
//
// The root folder is a constructor argument so tests can read prepared files. Each call reads the
// files anew, except the boot time, which is read once per object so that start times of one
// process compare equal for the object's whole life. Thread-safe.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/thread/Mutex.h"

namespace platform::process {

class ProcessFacts {
public:
    explicit ProcessFacts(std::filesystem::path root = "/proc");
    ProcessFacts(const ProcessFacts&) = delete;
    ProcessFacts& operator=(const ProcessFacts&) = delete;

    // The facts of this machine's processes, read from its own procfs.
    static const ProcessFacts& system();

    // The process's effective user id (the second value of the "Uid:" line).
    std::uint32_t effectiveUserId(std::uint32_t pid, std::error_code& ec) const;

    // The absolute path of the program the process runs. Fails unless that path still names the
    // very file the process was started from (not when it was deleted or replaced since).
    std::string imagePath(std::uint32_t pid, std::error_code& ec) const;

    // When the process started, as wall-clock time: the boot time plus the start time in clock
    // ticks since boot.
    timeval startTime(std::uint32_t pid, std::error_code& ec) const;

    // When the process started, in microseconds since boot (clock-tick resolution). Unlike
    // startTime it stays the same when the wall clock is set, so it can tell one process from a
    // later one with the same pid across processes and clock changes.
    std::uint64_t startTimeSinceBootUs(std::uint32_t pid, std::error_code& ec) const;

    // The boot time ("btime" of "/proc/stat"), read once.
    timeval bootTime(std::error_code& ec) const;

private:
    std::optional<std::uint64_t> startTicks(std::uint32_t pid, std::error_code& ec) const;

    std::filesystem::path m_root;
    mutable thread::Mutex m_bootTimeMutex;
    mutable std::optional<std::int64_t> m_bootTimeSeconds GUARDED_BY(m_bootTimeMutex);
};

}  // namespace platform::process
