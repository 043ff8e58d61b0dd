#include "MacOSNative/macOS/Common/SeenListSelection.h"

#include <algorithm>
#include <unordered_set>

#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {
namespace {

std::string RetiredTwin(const std::string& path) {
    static const std::string retired = "/Retired/";
    std::string twin;
    std::size_t from = 0;
    for (std::size_t at = path.find(retired); at != std::string::npos; at = path.find(retired, from)) {
        twin.append(path, from, at - from);
        twin += '/';
        from = at + retired.size();
    }
    twin.append(path, from, std::string::npos);
    return twin;
}

}  // namespace

SeenListSelection::SeenListSelection(std::vector<std::string> suffixes, std::filesystem::path cacheFile,
                                     bool retiredTwins, std::size_t newPerFolder)
    : m_suffixes(std::move(suffixes)),
      m_cacheFile(std::move(cacheFile)),
      m_retiredTwins(retiredTwins),
      m_newPerFolder(std::max<std::size_t>(newPerFolder, 1)) {}

std::vector<std::string> SeenListSelection::newReports(const std::vector<std::string>& directories) const {
    std::vector<std::vector<std::string>> listings;
    bool anyFile = false;
    for (const auto& directory : directories) {
        listings.push_back(CommonUtils::getFiles(m_suffixes, {directory}));
        anyFile = anyFile || !listings.back().empty();
    }
    if (!anyFile) {
        return {};
    }
    const auto cached = CommonUtils::loadCachedStringArray(m_cacheFile);
    // A hash set keeps a look over thousands of cached paths linear.
    std::unordered_set<std::string> seen;
    if (cached) {
        seen.insert(cached->begin(), cached->end());
    }
    const auto wasSeen = [&](const std::string& path) {
        return !seen.empty() && (seen.count(path) != 0 || (m_retiredTwins && seen.count(RetiredTwin(path)) != 0));
    };
    std::vector<std::string> kept;
    std::vector<std::string> fresh;
    for (std::size_t folder = 0; folder < listings.size(); ++folder) {
        std::size_t taken = 0;
        std::size_t left = 0;
        for (auto& path : listings[folder]) {
            if (wasSeen(path)) {
                kept.push_back(std::move(path));
            } else if (taken < m_newPerFolder) {
                ++taken;
                fresh.push_back(path);
                kept.push_back(std::move(path));
            } else {
                ++left;
            }
        }
        if (left != 0) {
            Logger::shared().logWith(Logger::info, "Left " + std::to_string(left) + " new reports in " +
                                                       directories[folder] + " to the next look.");
        }
    }
    // A listing the cache holds already is not written again: the file would come out the same.
    if (cached != kept) {
        CommonUtils::cacheStringArray(kept, m_cacheFile);
    }
    return fresh;
}

}  // namespace macosnative
