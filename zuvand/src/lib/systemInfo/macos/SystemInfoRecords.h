/*
 * Holds plain values whose defaults stand for a fact that was not found: empty text, zero, false,
 * or "0" for a version number. A provider overwrites just the fields it can read.
 */
#pragma once
// The plain records the system-information providers answer. Text is UTF-8.
//
//   telemetry::macos::OSInfo os = OSInfoProvider().GetOSInfo();
//   if (os.majorVersion != "0") ...

#include <cstdint>
#include <string>

namespace telemetry::macos {

struct HostBasicInfo {
    std::string cpuTypeName;
    std::string cpuSubtypeName;
    std::uint64_t maxMemory = 0;
};

struct HardwareInfo {
    std::string cpuBrandName;
    std::string model;
    std::string manufacturer;
    std::string serialNumber;
};

struct OSInfo {
    std::string name;
    std::string version;
    // Kept as text, so the digits stay as the source wrote them: "22.04" has the minor "04".
    std::string majorVersion = "0";
    std::string minorVersion = "0";
};

struct FileSystemInfo {
    std::string typeName;
    std::string devicePath;
    std::uint64_t usedSpace = 0;
    std::uint64_t totalSize = 0;
};

struct MediaDeviceInfo {
    std::string bsdName;
    bool whole = false;
    bool leaf = false;
    bool ejectable = false;
    bool removable = false;
    std::uint64_t size = 0;
    // A device path such as "/dev/disk3s5", unlike bsdName, which has no "/dev/" before it.
    std::string volGroupMntFromName;
};

}  // namespace telemetry::macos
