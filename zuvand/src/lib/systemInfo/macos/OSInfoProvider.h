#pragma once
// The operating system's name and version: from the system version property list where it
// exists, else from the distribution's os-release file (platform/host), so that a machine without
// the property list still has its own facts rather than empty ones.
//
//   telemetry::macos::OSInfo os = telemetry::macos::OSInfoProvider().GetOSInfo();
//   // {"macOS", "14.2.1", "14", "2"}, or {"Debian GNU/Linux", "12", "12", "0"}
//
// Both files are constructor arguments so tests can write their own. Any thread.

#include <filesystem>

#include "platform/host/OsRelease.h"
#include "src/lib/systemInfo/macos/SystemInfoRecords.h"

namespace telemetry::macos {

class OSInfoProvider {
public:
    static constexpr const char* kSystemVersionFile = "/System/Library/CoreServices/SystemVersion.plist";

    explicit OSInfoProvider(std::filesystem::path systemVersionFile = kSystemVersionFile,
                            std::filesystem::path osReleaseFile = platform::host::kOsReleaseFile);
    virtual ~OSInfoProvider() = default;

    // The property list's name and version when it reads as a dictionary (a missing key leaves
    // its field empty, or "0" for the numbers), else the os-release file's; empty name and
    // version and "0", "0" when neither can be read.
    virtual OSInfo GetOSInfo() const;

private:
    bool ReadSystemVersion(OSInfo& info) const;

    std::filesystem::path m_systemVersionFile;
    std::filesystem::path m_osReleaseFile;
};

}  // namespace telemetry::macos
