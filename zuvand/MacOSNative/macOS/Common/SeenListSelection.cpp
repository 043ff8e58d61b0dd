/*
 * Finds the report paths not handed out before by comparing what the folders hold with a cached
 * list of seen paths. A look takes the pending folder changes once, then brings each folder's path
 * set up to date, either from those changes or by a full listing. Unseen paths wait in the
 * folder's `left` set until the per-folder bound lets them through. The cache is updated last, by
 * appending or by a whole rewrite, before the new paths are returned, and the folder states are
 * kept for the next look.
 */
#include "MacOSNative/macOS/Common/SeenListSelection.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <iterator>

#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/UserFolderLook.h"

namespace macosnative {
namespace {

// Copies the pieces between matches and puts one slash for each match: "/a/Retired/x.panic"
// becomes "/a/" and then "/a/x.panic".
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

// A bound of 0 is raised to 1, since otherwise no look would take anything and `left` would never
// drain.
SeenListSelection::SeenListSelection(std::vector<std::string> suffixes, std::filesystem::path cacheFile,
                                     bool retiredTwins, std::size_t newPerFolder, std::chrono::nanoseconds settledAfter)
    : m_suffixes(std::move(suffixes)),
      m_cacheFile(std::move(cacheFile)),
      m_retiredTwins(retiredTwins),
      m_newPerFolder(std::max<std::size_t>(newPerFolder, 1)),
      m_settledAfter(settledAfter.count()) {}

// Without a cached list the set stays empty, so reports already in the folders count as new. Lines
// appended in an earlier run count as part of the whole list from here on.
void SeenListSelection::load() {
    m_loaded = true;
    m_cached.clear();
    const auto cached = CommonUtils::loadCachedStringArray(m_cacheFile);
    if (cached) {
        m_cached.insert(cached->begin(), cached->end());
    }
    m_appended = 0;
}

void SeenListSelection::admit(const std::string& path, Listed& listed, std::vector<std::string>& toCache) const {
    // Without "/Retired/" a path is its own twin, and it is not cached.
    if (m_retiredTwins && path.find("/Retired/") != std::string::npos && m_cached.count(RetiredTwin(path)) != 0) {
        // Goes to the cache but never to `left`, so the moved report is remembered without being
        // handed out again.
        toCache.push_back(path);
    } else {
        listed.left.insert(listed.left.end(), path);
    }
}

void SeenListSelection::list(const std::string& directory, const platform::userfiles::Folder& folder, Listed& listed,
                             std::vector<std::string>& toCache) {
    // Watched before it is listed, so that what comes during the listing is in the next take.
    std::error_code error;
    const auto watch = m_changes.watch(folder, error);
    if (listed.watch) {
        m_changes.unwatch(*listed.watch);
    }
    listed.watch = watch;
    ++m_listings;
    listed.paths.clear();
    listed.left.clear();
    for (auto& path : CommonUtils::getFiles(m_suffixes, {directory})) {
        if (m_cached.count(path) == 0) {
            admit(path, listed, toCache);
        }
        // Moved only now, because the lookup and admit() above still read the path.
        listed.paths.insert(listed.paths.end(), std::move(path));
    }
}

void SeenListSelection::follow(const std::string& directory,
                               const std::vector<platform::userfiles::NameChange>& changes, Listed& listed,
                               std::vector<std::string>& toCache) {
    std::string path = directory;
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    const std::size_t folderLength = path.size();
    std::set<std::string> arrived;
    // Changes are applied in order, so the last one for a name decides: removed and then made
    // again ends as present.
    for (const auto& change : changes) {
        if (change.isFolder || !CommonUtils::isListedFileName(m_suffixes, change.name)) {
            continue;
        }
        path.resize(folderLength);
        path += change.name;
        if (change.arrived) {
            listed.paths.insert(path);
            arrived.insert(path);
        } else {
            // Dropped from `left` too, or a later look would hand out a file that is gone. The
            // cached entry stays until newReports() notices the difference in counts.
            listed.paths.erase(path);
            listed.left.erase(path);
        }
    }
    // Only what is there once all changes are in: a name made and removed between two looks was
    // never there for a listing either.
    for (const auto& name : arrived) {
        if (listed.paths.count(name) != 0 && listed.left.count(name) == 0 && m_cached.count(name) == 0) {
            admit(name, listed, toCache);
        }
    }
}

void SeenListSelection::look(const std::string& directory, Listed& listed,
                             const platform::userfiles::FolderChanges::Taken& changes, std::vector<std::string>& fresh,
                             std::vector<std::string>& toCache) {
    std::optional<UserFolderLook> own;
    UserFolderLook& folders = UserFolderLook::currentOr(own);
    const platform::userfiles::Folder* folder = folders.folder(directory);
    struct stat facts {};
    if (folder == nullptr || ::fstat(folder->descriptor(), &facts) != 0) {
        if (listed.watch) {
            m_changes.unwatch(*listed.watch);
        }
        // Forgets the paths and stamps along with the watch, so the folder is listed whole once it
        // can be opened again.
        listed = {};
        return;
    }
    const FolderStamp stamp{facts.st_dev, facts.st_ino, Nanoseconds(facts.st_mtim), Nanoseconds(facts.st_ctim)};
    // A watch stays with the folder it was set on; if another folder now stands at this path, its
    // changes say nothing about the new one.
    const bool sameFolder = listed.listedStamp.device == stamp.device && listed.listedStamp.inode == stamp.inode;
    // A watch that kept track is followed; one that lost track, or belongs to another folder,
    // leads to a new listing. Without a watch the folder is listed unless its settled stamp still
    // matches, and an absent stamp never matches.
    if (listed.watch && sameFolder && !changes.lost(*listed.watch)) {
        follow(directory, changes.of(*listed.watch), listed, toCache);
    } else if (listed.watch || listed.settledStamp != stamp) {
        const std::int64_t listedAt = WallClockNow();
        list(directory, *folder, listed, toCache);
        listed.listedStamp = stamp;
        // With the default of 2 s, a folder modified at 10 s and listed at 11 s is not settled and
        // is listed again at the next look; listed at 13 s it is settled, if its change time is as
        // old.
        const bool settled = stamp.modified + m_settledAfter < listedAt && stamp.changed + m_settledAfter < listedAt;
        listed.settledStamp = settled && !listed.watch ? std::optional<FolderStamp>(stamp) : std::nullopt;
    }
    std::size_t taken = 0;
    // With a bound of 1000 and 2500 new reports, three looks take 1000, 1000 and 500, if nothing
    // else arrives.
    for (auto next = listed.left.begin(); next != listed.left.end() && taken < m_newPerFolder; ++taken) {
        fresh.push_back(*next);
        toCache.push_back(*next);
        next = listed.left.erase(next);
    }
    if (!listed.left.empty()) {
        // What is left must be counted again at the next look, so the folder is not taken as settled.
        listed.settledStamp.reset();
        Logger::shared().logWith(Logger::info, "Left " + std::to_string(listed.left.size()) + " new reports in " +
                                                   directory + " to the next look.");
    }
}

std::vector<std::string> SeenListSelection::newReports(const std::vector<std::string>& directories) {
    if (!m_loaded) {
        load();
    }
    std::vector<std::string> fresh;
    std::vector<std::string> toCache;
    // Taken before the loop, as list() may set new watches whose changes belong to the next look.
    const auto changes = m_changes.take();
    std::unordered_map<std::string, Listed> folders;
    std::size_t listedPaths = 0;
    for (const auto& directory : directories) {
        // A folder named twice is looked at once, or its paths would count twice in `listedPaths`.
        if (folders.count(directory) != 0) {
            continue;
        }
        Listed listed;
        if (const auto known = m_folders.find(directory); known != m_folders.end()) {
            listed = std::move(known->second);
            // Taken out of the old map, so that what remains there after the loop is just the
            // folders no longer asked for.
            m_folders.erase(known);
        }
        look(directory, listed, changes, fresh, toCache);
        // Counts the paths that the cache should hold after this look; those in `left` are not
        // among them.
        listedPaths += listed.paths.size() - listed.left.size();
        folders[directory] = std::move(listed);
    }
    // Folders no look asks for any more (a user gone) are not followed.
    for (const auto& [directory, listed] : m_folders) {
        if (listed.watch) {
            m_changes.unwatch(*listed.watch);
        }
    }
    m_folders = std::move(folders);
    // `fresh` is empty here as well. The seen list survives a look at which all folders are
    // missing or refused.
    if (listedPaths == 0) {
        return fresh;
    }
    // Paths the cache holds that no folder holds any more: the cache is written whole, as it is
    // when its appendix outgrows twice the list written whole (so the writes stay linear in what
    // is new).
    const std::size_t cachedListed = listedPaths - toCache.size();
    // With 10 paths cached and 3 to add, 13 listed paths leave 10, so none is gone; 12 leave 9,
    // and the cache is rewritten.
    const bool gone = cachedListed != m_cached.size();
    // With 100 lines written whole and 150 appended, 60 more make 210, past 200, so the file is
    // rewritten. An empty cache has a limit of 0, so its first paths are written whole.
    if (gone || (!toCache.empty() && m_appended + toCache.size() > 2 * (m_cached.size() - m_appended))) {
        std::vector<std::string> whole;
        whole.reserve(listedPaths);
        std::unordered_set<std::string> written;
        for (const auto& directory : directories) {
            if (written.insert(directory).second) {
                const auto& listed = m_folders[directory];
                // Paths in `left` stay out of the file; cached, they would never be handed out.
                std::copy_if(listed.paths.begin(), listed.paths.end(), std::back_inserter(whole),
                             [&](const auto& path) { return listed.left.count(path) == 0; });
            }
        }
        CommonUtils::cacheStringArray(whole, m_cacheFile);
        m_cached = std::unordered_set<std::string>(whole.begin(), whole.end());
        m_appended = 0;
    } else if (!toCache.empty()) {
        CommonUtils::appendCachedStrings(toCache, m_cacheFile);
        // The set must mirror the file, since the next look compares its size with the folders.
        m_cached.insert(toCache.begin(), toCache.end());
        m_appended += toCache.size();
    }
    return fresh;
}

}  // namespace macosnative
