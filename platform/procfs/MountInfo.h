#pragma once
// The kernel's table of mounts as "/proc/<pid>/mountinfo" writes it, one mount a line:
//
//   36 35 98:0 /mnt1 /mnt/parent\040dir rw,noatime master:1 - ext3 /dev/root rw,errors=continue
//
// Its fields: mount id, parent id, device major:minor, the root of the mount within its file
// system, the mount point, per-mount options, zero or more optional fields ("shared:N",
// "master:N", ...) ended by a lone "-", the file-system type, the source, and the file system's
// own options.
// Blanks, tabs, line ends and backslashes in the root, mount point, type and source are written
// as a backslash and three octal digits ("\040"); the entries hold them decoded.
//
//   std::error_code ec;
//   if (auto mounts = readMountInfo("/proc/self/mountinfo", ec))
//       for (const MountInfoEntry& mount : *mounts) use(mount.mountPoint, mount.source);
//
// A line that lacks a field (a cut read, another format) is left out. Stateless; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::procfs {

struct MountInfoEntry {
    std::uint64_t mountId = 0;
    std::uint64_t parentId = 0;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::string root;
    std::string mountPoint;
    std::string mountOptions;                 // as written ("rw,relatime")
    std::vector<std::string> optionalFields;  // as written ("shared:1", "master:2")
    std::string fileSystemType;
    std::string source;
    std::string superOptions;  // as written
};

// One line, with or without its line end; nothing when it is not a whole mountinfo line.
std::optional<MountInfoEntry> parseMountInfoLine(std::string_view line);

// Every whole line of the text, in order.
std::vector<MountInfoEntry> parseMountInfo(std::string_view text);

// The entries of a mountinfo file; nothing, with ec set, when it cannot be read.
std::optional<std::vector<MountInfoEntry>> readMountInfo(const std::filesystem::path& file, std::error_code& ec);

// A field with its octal escapes decoded; a backslash not followed by three octal digits of a
// byte stays as it is.
std::string decodeMountInfoField(std::string_view field);

}  // namespace platform::procfs
