#pragma once
// The mounts of this process's namespace as the kernel's mount table lists them, read once:
// which mount an id names, of which kind, and which mounts a path passes on its way. The road
// decides from this alone whether it may enter a mount; it never asks the mounted file system,
// whose answer may wait on a user's server for good.
//
//   const auto mounts = MountMap::read();
//   if (const auto* waiting = mounts.waitingOnTheWay("/home/alice/Applications")) skip(waiting->mountPoint);
//   if (mounts.kindOf(mountId) != procfs::FileSystemKind::local) ...
//
// An unreadable table gives an empty map, in which no mount is known: the road then enters no
// mount but the one it starts on. Immutable; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/procfs/FileSystemKind.h"

namespace platform::userfiles {

struct MountedFileSystem {
    std::uint64_t mountId = 0;
    std::string mountPoint;
    procfs::FileSystemKind kind = procfs::FileSystemKind::local;
};

class MountMap {
public:
    static constexpr const char* kSelfMountInfo = "/proc/self/mountinfo";

    static MountMap read(const std::filesystem::path& mountInfo = kSelfMountInfo);

    // The kind of the mount with this id; nothing when the table does not list it.
    std::optional<procfs::FileSystemKind> kindOf(std::uint64_t mountId) const;
    // The first mount whose point is `absolutePath` or a folder above it and whose file system may
    // wait; null when there is none. `absolutePath` is lexically normal.
    const MountedFileSystem* waitingOnTheWay(std::string_view absolutePath) const;

private:
    std::vector<MountedFileSystem> m_mounts;
};

}  // namespace platform::userfiles
