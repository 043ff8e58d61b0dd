#pragma once
// Fills a host's os_info_t with the operating system's product name, version text and major
// and minor version numbers, read from the system version property list on each request. Where
// that list does not exist (every Linux machine), the same facts come from the distribution's
// os-release file ("NAME", "VERSION_ID"), through the reader the rest of zuvand uses.
//
//   OSInfoGenerator generator;                   // or OSInfoGenerator(folder / "SystemVersion.plist", osRelease)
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
    static constexpr const char* kSystemVersionFile = "/System/Library/CoreServices/SystemVersion.plist";

    // The machine's os-release file where the property list does not exist.
    explicit OSInfoGenerator(std::filesystem::path osInfoPath = kSystemVersionFile);
    OSInfoGenerator(std::filesystem::path osInfoPath, std::filesystem::path osReleasePath);

    // False, with the record untouched, when neither file can be read.
    bool getOSInfo(os_info_t* info);

private:
    bool generateOSInfo();
    bool readOsRelease();
    void setNumbers();

    static constexpr const char* versionKey = "ProductVersion";
    static constexpr const char* nameKey = "ProductName";

    std::uint32_t minor = 0;
    std::uint32_t major = 0;
    std::string version;
    std::string name;
    const std::filesystem::path osInfoPath;
    const std::filesystem::path osReleasePath;
};

}  // namespace macosnative
