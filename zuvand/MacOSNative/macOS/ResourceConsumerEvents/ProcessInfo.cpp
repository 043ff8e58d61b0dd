#include "MacOSNative/macOS/ResourceConsumerEvents/ProcessInfo.h"

#include <cerrno>
#include <filesystem>

#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {
namespace {

constexpr std::size_t kPathCapacity = 1024;

}  // namespace

std::optional<ProcessInfo> ProcessInfo::initWith(std::int32_t pid,
                                                 const platform::procstat::ProcessSampleReader& reader,
                                                 UserNameCache* names,
                                                 const platform::procstat::ProcessIdentity* known) {
    const auto who = known ? std::optional<platform::procstat::ProcessIdentity>(*known) : reader.identity(pid);
    if (!who) {
        Logger::logError("Unable to get shortbsdinfo for pid %d. status: %d", pid, 0);
        return std::nullopt;
    }
    if (pid == kKernelThreadParent || who->ppid == kKernelThreadParent) {
        return std::nullopt;
    }
    ProcessInfo info;
    info.pid = pid;
    info.ppid = who->ppid;
    info.uid = who->effectiveUid;

    UserNameCache once;
    errno = 0;
    const auto userName = (names ? names : &once)->nameOf(info.uid);
    if (!userName) {
        Logger::logError("Unable to get pwinfo for %d. errno: %d", pid, errno);
        return std::nullopt;
    }
    if (pid == 0) {
        info.path = "kernel_task";
    } else {
        auto path = reader.executablePath(pid, kPathCapacity);
        if (!path) {
            Logger::logError("Unable to get path for %d.", pid);
            return std::nullopt;
        }
        info.path = std::move(*path);
    }
    info.name = std::filesystem::path(info.path).filename().string();
    info.processName = "";
    info.userName = *userName;
    return info;
}

}  // namespace macosnative
