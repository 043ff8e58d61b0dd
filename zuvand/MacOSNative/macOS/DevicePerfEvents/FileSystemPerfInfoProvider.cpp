// Products that pass the u64 range saturate rather than wrap.
#include "MacOSNative/macOS/DevicePerfEvents/FileSystemPerfInfoProvider.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/External/UsedSpace.h"
#include "platform/mounts/MountTable.h"

namespace macosnative {
namespace {

// Reads the mounted file systems, drops the excluded types and turns each remaining status into a
// record with total and used bytes. The total is blocks times block size, computed here, while the
// used bytes come from getUsedSpace, which needs the status rebuilt as a platform record first.
// Each finished record is logged and then moved into the list.
std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

double megabytesWithTwoDecimals(std::uint64_t bytes) {
    // Used for the log text, while the records keep exact bytes. For example, 1000 blocks of 4096
    // bytes are 4096000 bytes, or 3.90625 MB, shown as 3.91.
    return std::round(static_cast<double>(bytes) / 1048576.0 * 100.0) / 100.0;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The status in the platform's fixed-size record, as getUsedSpace takes it.
platform::mounts::statfs statusRecord(const platform::hoststats::FileSystemStatus& status) {
    platform::mounts::FileSystemRecord record;
    record.f_fstypename = status.typeName;
    record.f_mntfromname = status.mountedFrom;
    record.f_mntonname = status.mountedOn;
    record.f_blocks = status.blocks;
    record.f_bfree = status.freeBlocks;
    record.f_bsize = static_cast<std::uint32_t>(status.blockSize);
    return platform::mounts::statfsRecord(record);
}

}  // namespace

FileSystemPerfInfoProvider::FileSystemPerfInfoProvider(platform::hoststats::MountedFileSystems mounts)
    : mounts_(std::move(mounts)) {}

std::optional<std::vector<FileSystemPerfInfo>> FileSystemPerfInfoProvider::tryGetPerfInfo() {
    // Cleared first so that the error line below can't show a number left behind by some earlier
    // call.
    errno = 0;
    const auto statuses = mounts_.read();
    // A failed read and an empty table both end as absent and differ just in the logged count, -1
    // or 0. If there are mounts but all are of excluded types, the caller gets an empty list
    // instead.
    if (!statuses || statuses->empty()) {
        const int count = statuses ? 0 : -1;
        char line[96];
        std::snprintf(line, sizeof line, "Error: getfsstat returned %d. errno: %d", count, errno);
        Logger::shared().logWith(Logger::error, line);
        return std::nullopt;
    }
    std::vector<FileSystemPerfInfo> list;
    for (const auto& status : *statuses) {
        // The excluded names are stored in capitals, so the type is raised before the lookup. The
        // record itself keeps the original case.
        if (excludedTypes.count(upper(status.typeName)) != 0) {
            continue;
        }
        FileSystemPerfInfo info;
        info.type = status.typeName;
        info.devicePath = status.mountedFrom;
        info.totalBytes = saturatingProduct(status.blocks, status.blockSize);
        const platform::mounts::statfs record = statusRecord(status);
        info.usedBytes = getUsedSpace(&record);
        const nlohmann::ordered_json form{{"f_fstypename", info.type},
                                          {"f_mntonname", status.mountedOn},
                                          {"f_mntfromname", info.devicePath},
                                          {"used bytes (MB)", megabytesWithTwoDecimals(info.usedBytes)},
                                          {"total bytes (MB)", megabytesWithTwoDecimals(info.totalBytes)}};
        // With the replace handler, a mount path that isn't valid UTF-8 is logged with
        // substitutes. The library's default would throw and end the whole read.
        Logger::shared().logWith(Logger::debug, form.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
        // Comes last because the move empties the record whose fields the log form was built from.
        list.push_back(std::move(info));
    }
    return list;
}

}  // namespace macosnative
