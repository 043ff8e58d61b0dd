#pragma once
// What the lower disk providers read: one block storage driver's cumulative transfer figures, one
// storage medium of the registry, one mounted file system; and the interfaces of those providers,
// which the disk provider and the asset source combine.
//
//   if (auto drivers = blockProvider->tryGetPerfInfo()) for (const auto& d : *drivers) sum += d.readBytes;
//   std::string text = medium.debugDescription();   // the fields as a name-value map
//
// Plain values, built with all their fields. A provider is called by one caller at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/NativeObject.h"

namespace macosnative {

// Cumulative since the driver started.
struct BlockDevicePerfInfo {
    std::uint64_t readCount = 0;
    std::uint64_t readBytes = 0;
    std::uint64_t readDuration = 0;  // nanoseconds
    std::uint64_t writeCount = 0;
    std::uint64_t writeBytes = 0;
    std::uint64_t writeDuration = 0;  // nanoseconds

    std::string debugDescription() const;
};

struct MediaDevicePerfInfo {
    std::string bsdName;
    bool isWhole = false;
    bool isLeaf = false;
    bool isEjectable = false;
    bool isRemovable = false;
    std::uint64_t size = 0;  // bytes
    std::optional<std::string> volGroupMntPath;

    std::string debugDescription() const;
};

struct FileSystemPerfInfo {
    std::string devicePath;  // mounted from
    std::string type;        // as the system names it
    std::uint64_t totalBytes = 0;
    std::uint64_t usedBytes = 0;

    std::string debugDescription() const;
};

class IBlockDevicePerfInfoProvider : public NativeObject {
public:
    virtual std::optional<std::vector<BlockDevicePerfInfo>> tryGetPerfInfo() = 0;
};

class IMediaDevicePerfInfoProvider : public NativeObject {
public:
    virtual std::optional<std::vector<MediaDevicePerfInfo>> tryGetPerfInfo() = 0;
};

class IFileSystemPerfInfoProvider : public NativeObject {
public:
    virtual std::optional<std::vector<FileSystemPerfInfo>> tryGetPerfInfo() = 0;
};

}  // namespace macosnative
