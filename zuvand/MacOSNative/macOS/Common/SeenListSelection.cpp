#include "MacOSNative/macOS/Common/SeenListSelection.h"

#include <unordered_set>

#include "MacOSNative/macOS/Common/CommonUtils.h"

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
                                     bool retiredTwins)
    : m_suffixes(std::move(suffixes)), m_cacheFile(std::move(cacheFile)), m_retiredTwins(retiredTwins) {}

std::vector<std::string> SeenListSelection::newReports(const std::vector<std::string>& directories) const {
    const std::vector<std::string> files = CommonUtils::getFiles(m_suffixes, directories);
    if (files.empty()) {
        return {};
    }
    const auto cached = CommonUtils::loadCachedStringArray(m_cacheFile);
    // A listing the cache holds already is not written again: the file would come out the same.
    if (cached != files) {
        CommonUtils::cacheStringArray(files, m_cacheFile);
    }
    if (!cached || cached->empty()) {
        return files;
    }
    // A hash set keeps a look over thousands of cached paths linear.
    const std::unordered_set<std::string> seen(cached->begin(), cached->end());
    std::vector<std::string> fresh;
    for (const auto& path : files) {
        if (seen.count(path) != 0) {
            continue;
        }
        if (m_retiredTwins && seen.count(RetiredTwin(path)) != 0) {
            continue;
        }
        fresh.push_back(path);
    }
    return fresh;
}

}  // namespace macosnative
