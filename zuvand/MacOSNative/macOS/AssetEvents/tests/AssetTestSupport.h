#pragma once
// What the asset tests share: prepared device facts (processor brand, memory size and type
// name) in a temporary folder.

#include <string>

#include "MacOSNative/macOS/Common/DeviceInfoUtils.h"
#include "testing/TempFolder.h"

namespace macosnative::testing {

inline std::string armType() {
    return "arm64";
}
inline std::string noType() {
    return {};
}

// A /proc with a processor brand and 8 GiB of memory; the type name "arm64".
inline DeviceFactsSources preparedFacts(const zv::testing::TempFolder& folder) {
    folder.Write("proc/cpuinfo", "processor\t: 0\nmodel name\t: Apple M2 Pro\n");
    folder.Write("proc/meminfo", "MemTotal:       8388608 kB\n");
    DeviceFactsSources sources;
    sources.procRoot = folder / "proc";
    sources.sysRoot = folder / "sys";
    sources.etcRoot = folder / "etc";
    sources.cpuTypeName = &armType;
    return sources;
}

}  // namespace macosnative::testing
