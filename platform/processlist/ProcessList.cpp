/*
 * Lists a procfs-like folder and keeps the entries whose names are process ids, sorted because
 * directory order is unspecified. An unopenable folder gives nullopt, not an empty list.
 */
#include "platform/processlist/ProcessList.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace platform::processlist {

ProcessList::ProcessList(std::filesystem::path root) : m_root(std::move(root)) {}

std::optional<std::vector<std::int32_t>> ProcessList::allProcessIds() const {
    std::error_code error;
    std::filesystem::directory_iterator it(m_root, error);
    if (error) {
        return std::nullopt;
    }
    std::vector<std::int32_t> pids;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            break;
        }
        const std::string name = it->path().filename().string();
        std::int32_t pid = 0;
        const auto [rest, failure] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // The whole name must be a positive number: "12a" parses as 12 but leaves a rest, and "-3"
        // is not above 0.
        if (failure == std::errc() && rest == name.data() + name.size() && pid > 0) {
            pids.push_back(pid);
        }
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

}  // namespace platform::processlist
