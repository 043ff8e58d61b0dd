#pragma once
// The storage media of the I/O registry (whole disks, partitions, volumes) by BSD name, and the
// whole-disk name a volume's device path belongs to.
//
//   auto media = telemetry::macos::MediaDeviceInfoProvider().GetMediaDeviceInfo();
//   auto disk = telemetry::macos::MediaDeviceInfoProvider::GenerateDeviceNameFromDevicePath("/dev/disk3s1s1");
//   // "disk3"
//
// The registry is a constructor argument so tests can give a recorded one. Any thread.

#include <memory>
#include <string>
#include <unordered_map>

#include "src/lib/macos/utils/IORegistry.h"
#include "src/lib/systemInfo/macos/SystemInfoRecords.h"

namespace telemetry::macos {

class MediaDeviceInfoProvider {
public:
    MediaDeviceInfoProvider();
    explicit MediaDeviceInfoProvider(std::shared_ptr<const IORegistry> registry);
    virtual ~MediaDeviceInfoProvider() = default;

    // A later medium of the same BSD name replaces an earlier one.
    virtual std::unordered_map<std::string, MediaDeviceInfo> GetMediaDeviceInfo() const;

    // "/dev/disk3s1s1" and "/dev/disk3s1" give "disk3"; a path that names no slice of a whole disk
    // ("/dev/disk3", "/dev/sda1") gives empty.
    static std::string GenerateDeviceNameFromDevicePath(const std::string& path);

private:
    std::shared_ptr<const IORegistry> m_registry;
};

}  // namespace telemetry::macos
