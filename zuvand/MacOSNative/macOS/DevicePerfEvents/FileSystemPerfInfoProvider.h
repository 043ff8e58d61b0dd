#pragma once
// The mounted file systems with their total and used bytes, device and automount file systems and
// bind mounts left out; the used bytes come from the exported C function `getUsedSpace`
// (External/UsedSpace.h) of each file system's status record.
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
