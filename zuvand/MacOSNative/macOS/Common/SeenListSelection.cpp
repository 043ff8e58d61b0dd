#include "MacOSNative/macOS/Common/SeenListSelection.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/UserFolderLook.h"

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

std::int64_t Nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::int64_t WallClockNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

SeenListSelection::SeenListSelection(std::vector<std::string> suffixes, std::filesystem::path cacheFile,
                                     bool retiredTwins, std::size_t newPerFolder, std::chrono::nanoseconds settledAfter)
    : m_suffixes(std::move(suffixes)),
      m_cacheFile(std::move(cacheFile)),
      m_retiredTwins(retiredTwins),
      m_newPerFolder(std::max<std::size_t>(newPerFolder, 1)),
      m_settledAfter(settledAfter.count()) {}

void SeenListSelection::load() {
    m_loaded = true;
    m_cached.clear();
    const auto cached = CommonUtils::loadCachedStringArray(m_cacheFile);
    if (cached) {
        m_cached.insert(cached->begin(), cached->end());
    }
    m_appended = 0;
}

void SeenListSelection::look(const std::string& directory, Listed& listed, std::vector<std::string>& fresh,
                             std::vector<std::string>& toCache) {
    std::optional<UserFolderLook> own;
    UserFolderLook& folders = UserFolderLook::currentOr(own);
    const platform::userfiles::Folder* folder = folders.folder(directory);
    struct stat facts {};
    if (folder == nullptr || ::fstat(folder->descriptor(), &facts) != 0) {
        listed = {};
        return;
    }
    const FolderStamp stamp{facts.st_dev, facts.st_ino, Nanoseconds(facts.st_mtim), Nanoseconds(facts.st_ctim)};
    if (listed.settledStamp == stamp) {
        return;
    }
    const std::int64_t listedAt = WallClockNow();
    const auto paths = CommonUtils::getFiles(m_suffixes, {directory});
    std::vector<std::string> kept;
    kept.reserve(paths.size());
    std::size_t taken = 0;
    std::size_t left = 0;
    for (const auto& path : paths) {
        if (m_cached.count(path) != 0) {
            kept.push_back(path);
        } else if (m_retiredTwins && m_cached.count(RetiredTwin(path)) != 0) {
            kept.push_back(path);
            toCache.push_back(path);
        } else if (taken < m_newPerFolder) {
            ++taken;
            fresh.push_back(path);
            toCache.push_back(path);
            kept.push_back(path);
        } else {
            ++left;
        }
    }
    if (left != 0) {
        Logger::shared().logWith(
            Logger::info, "Left " + std::to_string(left) + " new reports in " + directory + " to the next look.");
    }
    listed.paths = std::move(kept);
    const bool settled =
        left == 0 && stamp.modified + m_settledAfter < listedAt && stamp.changed + m_settledAfter < listedAt;
    listed.settledStamp = settled ? std::optional<FolderStamp>(stamp) : std::nullopt;
}

std::vector<std::string> SeenListSelection::newReports(const std::vector<std::string>& directories) {
    if (!m_loaded) {
        load();
    }
    std::vector<std::string> fresh;
    std::vector<std::string> toCache;
    std::unordered_map<std::string, Listed> folders;
    std::size_t listedPaths = 0;
    for (const auto& directory : directories) {
        if (folders.count(directory) != 0) {
            continue;
        }
        Listed listed;
        if (const auto known = m_folders.find(directory); known != m_folders.end()) {
            listed = std::move(known->second);
        }
        look(directory, listed, fresh, toCache);
        listedPaths += listed.paths.size();
        folders[directory] = std::move(listed);
    }
    m_folders = std::move(folders);
    if (listedPaths == 0) {
        return fresh;
    }
    // Paths the cache holds that no folder holds any more: the cache is written whole, as it is
    // when its appendix outgrows twice the list written whole (so the writes stay linear in what
    // is new).
    const std::size_t cachedListed = listedPaths - toCache.size();
    const bool gone = cachedListed != m_cached.size();
    if (gone || (!toCache.empty() && m_appended + toCache.size() > 2 * (m_cached.size() - m_appended))) {
        std::vector<std::string> whole;
        whole.reserve(listedPaths);
        std::unordered_set<std::string> written;
        for (const auto& directory : directories) {
            if (written.insert(directory).second) {
                const auto& paths = m_folders[directory].paths;
                whole.insert(whole.end(), paths.begin(), paths.end());
            }
        }
        CommonUtils::cacheStringArray(whole, m_cacheFile);
        m_cached = std::unordered_set<std::string>(whole.begin(), whole.end());
        m_appended = 0;
    } else if (!toCache.empty()) {
        CommonUtils::appendCachedStrings(toCache, m_cacheFile);
        m_cached.insert(toCache.begin(), toCache.end());
        m_appended += toCache.size();
    }
    return fresh;
}

}  // namespace macosnative
