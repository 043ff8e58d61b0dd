#pragma once
// What tells a file's contents changed without reading them: its device and inode (a file put in
// its place), its size and its modification and change times to the nanosecond. Caches of files
// the system rewrites (the password file, the login accounting log) look at it, not at the file,
// at each use.
//
//   const auto stamp = FileStamp::of("/etc/passwd");      // absent when the file is missing
//   if (stamp != m_stamp) reread();
//
// A value; any thread.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace macosnative {

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;  // nanoseconds
    std::int64_t changed = 0;

    // The stamp of the file at the path, a link followed; absent when it cannot be looked at.
    static std::optional<FileStamp> of(const std::filesystem::path& path);
    // The stamp of what an fstat of an opened file told.
    static FileStamp of(const struct stat& facts);

    bool operator==(const FileStamp&) const = default;
};

}  // namespace macosnative
