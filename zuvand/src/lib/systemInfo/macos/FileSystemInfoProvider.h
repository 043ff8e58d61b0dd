#pragma once
// The mounted file systems with their kinds, devices, sizes and space used, leaving out the
// kinds that hold no data of their own (device, automounter and loop-back mounts).
//
//   for (const auto& fs : telemetry::macos::FileSystemInfoProvider().GetFileSystemInfo())
//       use(fs.typeName, fs.devicePath, fs.usedSpace, fs.totalSize);
//
// The mount table is a constructor argument so tests can give their own. Any thread.

#include <cstdint>
#include <vector>

#include "platform/mounts/MountTable.h"
#include "src/lib/systemInfo/macos/SystemInfoRecords.h"

namespace telemetry::macos {

class FileSystemInfoProvider {
public:
    explicit FileSystemInfoProvider(platform::mounts::MountTable mounts = platform::mounts::MountTable());
    virtual ~FileSystemInfoProvider() = default;

    virtual std::vector<FileSystemInfo> GetFileSystemInfo() const;

    // The volume's own space-used figure, else (blocks - free blocks) x block size.
    static std::uint64_t GetUsedSpace(const platform::mounts::FileSystemRecord& record);

private:
    platform::mounts::MountTable m_mounts;
};

}  // namespace telemetry::macos
