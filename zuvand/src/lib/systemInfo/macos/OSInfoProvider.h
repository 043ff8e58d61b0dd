#pragma once
// The operating system's name and version, from the system version property list.
//
//   telemetry::macos::OSInfo os = telemetry::macos::OSInfoProvider().GetOSInfo();
//   // {"macOS", "14.2.1", "14", "2"}
//
// The file is a constructor argument so tests can write their own. Any thread.

#include <filesystem>

#include "src/lib/systemInfo/macos/SystemInfoRecords.h"

namespace telemetry::macos {

class OSInfoProvider {
public:
    static constexpr const char* kSystemVersionFile = "/System/Library/CoreServices/SystemVersion.plist";

    explicit OSInfoProvider(std::filesystem::path systemVersionFile = kSystemVersionFile);
    virtual ~OSInfoProvider() = default;

    // Empty name and version and "0", "0" when the file is missing or not a dictionary; a missing
    // key leaves its field so.
    virtual OSInfo GetOSInfo() const;

private:
    std::filesystem::path m_systemVersionFile;
};

}  // namespace telemetry::macos
