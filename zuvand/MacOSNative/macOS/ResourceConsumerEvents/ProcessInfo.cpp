/*
 * Builds a process's identity from its status, its stat, its user name and its executable path,
 * stopping at the first part that is missing. Readings handed in by the caller are used in place
 * of fresh reads. A result is returned only when every part was found, so callers never see a
 * half-filled value.
 */
#include "MacOSNative/macOS/ResourceConsumerEvents/ProcessInfo.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {
namespace {

constexpr std::size_t kPathCapacity = 1024;

// The system refuses an unprivileged caller the image of another user's process; that is the
// expected absence that the usage read meets silently too, not a failure to report.
bool refusedToUnprivileged(const std::error_code& error, std::uint32_t processUid) {
    const bool refused = error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
    // A refusal for the caller's own process, or for root, is unexpected and is still logged.
    return refused && ::geteuid() != 0 && processUid != ::geteuid();
}

}  // namespace

std::optional<ProcessInfo> ProcessInfo::initWith(std::int32_t pid,
                                                 const platform::procstat::ProcessSampleReader& reader,
                                                 UserNameCache* names, const platform::procstat::ProcessIdentity* known,
                                                 const platform::procstat::ProcessStat* knownStat) {
    const auto who = known ? std::optional<platform::procstat::ProcessIdentity>(*known) : reader.identity(pid);
    const auto kind = knownStat ? std::optional<platform::procstat::ProcessStat>(*knownStat) : reader.stat(pid);
    if (!who || !kind) {
        Logger::logError("Unable to get shortbsdinfo for pid %d. status: %d", pid, 0);
        return std::nullopt;
    }
    if (kind->kernelThread) {
        return std::nullopt;
    }
    ProcessInfo info;
    info.pid = pid;
    info.ppid = who->ppid;
    info.uid = who->effectiveUid;

    // Serves a caller that passes no cache, and lasts for this call only.
    UserNameCache once;
    // Cleared so that the number logged below is not left over from an earlier call.
    errno = 0;
    const auto userName = (names ? names : &once)->nameOf(info.uid);
    if (!userName) {
        Logger::logError("Unable to get pwinfo for %d. errno: %d", pid, errno);
        return std::nullopt;
    }
    // Process 0 gets a fixed name, and no executable path is read for it.
    if (pid == 0) {
        info.path = "kernel_task";
    } else {
        std::error_code refused;
        auto path = reader.executablePath(pid, kPathCapacity, &refused);
        if (!path) {
            if (!refusedToUnprivileged(refused, info.uid)) {
                Logger::logError("Unable to get path for %d.", pid);
            }
            return std::nullopt;
        }
        info.path = std::move(*path);
    }
    // The last path component: "/usr/bin/tool" gives "tool", and "kernel_task" stays whole.
    info.name = std::filesystem::path(info.path).filename().string();
    info.processName = "";
    info.userName = *userName;
    info.isServiceManager = kind->userServiceManager;
    return info;
}

}  // namespace macosnative
