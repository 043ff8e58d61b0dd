// Region file names from the process's maps: each line is "start-end perms offset dev inode
// path", and a path starts at the first '/' after the inode.
#include "platform/host/RegionFile.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>

namespace platform::host {

std::string regionFileName(const void* address, std::error_code& ec, const std::filesystem::path& maps) {
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream in(maps);
    std::string line;

    ec.clear();
    if (!in) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return {};
    }
    while (std::getline(in, line)) {
        std::uintmax_t start = 0;
        std::uintmax_t end = 0;
        if (std::sscanf(line.c_str(), "%jx-%jx", &start, &end) != 2 || wanted < start || wanted >= end) {
            continue;
        }
        const auto slash = line.find('/');
        if (slash == std::string::npos) {
            break;
        }
        std::string path = line.substr(slash);
        // The kernel marks a file removed since it was mapped.
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
            path.resize(path.size() - deleted.size());
        }
        return path;
    }
    ec = std::make_error_code(std::errc::bad_address);
    return {};
}

}  // namespace platform::host
