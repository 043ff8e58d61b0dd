#pragma once
// The mounted file systems with their total and used bytes, device and automount file systems and
// bind mounts left out; and `getUsedSpace`, the used bytes of one file-system status record.
//
//   FileSystemPerfInfoProvider fileSystems;   // or FileSystemPerfInfoProvider(MountedFileSystems(root))
//   if (auto list = fileSystems.tryGetPerfInfo()) ...
//
// Each listed file system is also logged at debug level. No state; one caller at a time.
#include <set>
#include <string>

#include "MacOSNative/macOS/DevicePerfEvents/DiskDeviceRecords.h"
#include "platform/hoststats/MountedFileSystems.h"

namespace macosnative {

// The volume's used bytes: the platform's volume attribute, or blocks in use times the block size.
extern "C" std::uint64_t getUsedSpace(const platform::hoststats::FileSystemStatus* status);

class FileSystemPerfInfoProvider final : public IFileSystemPerfInfoProvider {
public:
    explicit FileSystemPerfInfoProvider(
        platform::hoststats::MountedFileSystems mounts = platform::hoststats::MountedFileSystems());

    std::optional<std::vector<FileSystemPerfInfo>> tryGetPerfInfo() override;

    const std::set<std::string> excludedTypes{"DEVFS", "AUTOFS", "NULLFS"};

private:
    const platform::hoststats::MountedFileSystems mounts_;
};

}  // namespace macosnative
