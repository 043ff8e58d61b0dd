#pragma once
// Fills a host's os_info_t with the operating system's product name, version text and major
// and minor version numbers, read from the system version property list on each request.
//
//   OSInfoGenerator generator;                   // or OSInfoGenerator(folder / "SystemVersion.plist")
//   os_info_t info;                              // the host's own record
//   if (generator.getOSInfo(&info)) show(info.name, info.major);
//
// A value a later read does not find keeps what an earlier read set; a failed call changes
// neither the record nor the kept values. No lock: one instance serves one caller at a time.

#include <cstdint>
#include <filesystem>
#include <string>

#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"
#include "MacOSNative/macOS/Common/NativeObject.h"

namespace macosnative {

class OSInfoGenerator final : public NativeObject {
public:
    explicit OSInfoGenerator(std::filesystem::path osInfoPath = "/System/Library/CoreServices/SystemVersion.plist");

    // False, with the record untouched, when the property list cannot be read.
    bool getOSInfo(os_info_t* info);

private:
    bool generateOSInfo();

    static constexpr const char* versionKey = "ProductVersion";
    static constexpr const char* nameKey = "ProductName";

    std::uint32_t minor = 0;
    std::uint32_t major = 0;
    std::string version;
    std::string name;
    const std::filesystem::path osInfoPath;
};

}  // namespace macosnative
