// What tells one version of a file from another without reading it: the device and inode it
// lives at, its size and the time of its last change (ctime). Every write, truncation, change of
// owner or mode and every rename onto the name sets a new change time or a new inode, and no
// user can set the change time back (utimes sets only the access and modification times), so
// two equal identities are the same bytes. Except within one tick of the clock that stamps
// change times: a file written twice in one tick keeps its identity. A file whose last change
// lies further back than that can no longer be written under the same identity, which is what
// `settledBy` tells.
//
//   const auto before = FileIdentity::of(path);   // nothing when nothing is at the path
//   ... read the file ...
//   if (before && before->settledBy(started - settle) && FileIdentity::of(path) == before) keep();
//
// Links are followed: the identity is that of the file the path leads to. A plain value.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform::codesign {

struct FileIdentity {
    using WallTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    WallTime changed{};

    // The identity of what is at the path now; nothing when it cannot be looked at.
    static std::optional<FileIdentity> of(const std::filesystem::path& path);

    // The file's last change came at or before `time`.
    bool settledBy(WallTime time) const { return changed <= time; }

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

}  // namespace platform::codesign
