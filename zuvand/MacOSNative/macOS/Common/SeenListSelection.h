#pragma once
// Which report files of a look are new: the report sources (panics, crashes, hangs) list their
// folders, compare the listing with the paths cached at the previous looks, and cache the new
// paths before any report is parsed, so that a report is never handed on twice, also after the
// host restarts.
//
//   SeenListSelection selection({"panic", "ips"}, cacheDirectory / "panic.plist", /*retiredTwins=*/true);
//   for (const auto& path : selection.newReports(folders)) parse(path);    // at every look
//
// The cache is written before parsing whatever the parsing does: a report still being written at
// the look is cached unparsed and never reported (the sources accept that loss). With
// retiredTwins a path under a "Retired" folder counts as seen when its twin (every "/Retired/"
// replaced by "/") was.
//
// A look's cost follows what is new, not the size of the folders: the seen paths are read from
// the cache file once and kept; each folder is listed whole at its first look and then followed
// by a change watch on its opened descriptor (platform/userfiles FolderChanges), so a later look
// takes only the names that arrived and left since the one before. A folder is listed anew when
// the watch lost track (its queue overflowed, or the folder was removed, moved or replaced by
// another at its path). Where no watch can be had, a folder whose identity and modification and
// change times are those of its last listing, made when they were already a while old, is not
// listed again, and a changed one is listed whole. The paths a look adds are appended to the
// cache (CommonUtils::appendCachedStrings), and the file is written whole only when paths it
// holds are gone from the folders (or its appendix has grown past twice the list written whole),
// so it never holds a path the folders do not.
//
// Report folders are their users' own, so a look takes at most `newPerFolder` new reports from
// each folder (in name order): the rest stay out of the cache, are left to the next look, and one
// line says how many. Folders are reached through the look in scope (UserFolderLook). One look at
// a time (each cache file belongs to one source).

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/userfiles/FolderChanges.h"

namespace macosnative {

class SeenListSelection {
public:
    static constexpr std::size_t kNewReportsPerFolder = 1000;
    // A folder's times only say that nothing changed when they are older than the coarsest tick of
    // a file system's clock: a name added in the same tick as a listing leaves them as they were.
    static constexpr std::chrono::nanoseconds kSettledAfter = std::chrono::seconds(2);

    SeenListSelection(std::vector<std::string> suffixes, std::filesystem::path cacheFile, bool retiredTwins,
                      std::size_t newPerFolder = kNewReportsPerFolder,
                      std::chrono::nanoseconds settledAfter = kSettledAfter);

    // The new paths, folder by folder, each folder's in name order; nothing found anywhere
    // leaves the cache file untouched.
    std::vector<std::string> newReports(const std::vector<std::string>& directories);

    const std::filesystem::path& cacheFile() const { return m_cacheFile; }
    // How many times a look has listed a folder whole, for tests of what a look costs.
    std::size_t listings() const { return m_listings; }

private:
    struct FolderStamp {
        dev_t device = 0;
        ino_t inode = 0;
        std::int64_t modified = 0;  // nanoseconds
        std::int64_t changed = 0;
        bool operator==(const FolderStamp&) const = default;
    };
    struct Listed {
        std::optional<FolderStamp> settledStamp;  // without a watch: set when a look need not list it again
        std::optional<platform::userfiles::FolderChanges::WatchId> watch;
        FolderStamp listedStamp;      // the folder as it was at its last listing
        std::set<std::string> paths;  // its report paths, in name order
        std::set<std::string> left;   // those neither cached nor taken yet, left to a later look
    };
    // The folder's paths for this look into `listed`; the new ones into `fresh`, the seen ones
    // not cached yet into `toCache`.
    void look(const std::string& directory, Listed& listed, const platform::userfiles::FolderChanges::Taken& changes,
              std::vector<std::string>& fresh, std::vector<std::string>& toCache);
    void list(const std::string& directory, const platform::userfiles::Folder& folder, Listed& listed,
              std::vector<std::string>& toCache);
    void follow(const std::string& directory, const std::vector<platform::userfiles::NameChange>& changes,
                Listed& listed, std::vector<std::string>& toCache);
    // A path that is in the folders and not cached: cached at once when its twin was seen, else left
    // for the bound to take.
    void admit(const std::string& path, Listed& listed, std::vector<std::string>& toCache) const;
    void load();

    std::vector<std::string> m_suffixes;
    std::filesystem::path m_cacheFile;
    bool m_retiredTwins;
    std::size_t m_newPerFolder;
    std::int64_t m_settledAfter;  // nanoseconds

    bool m_loaded = false;
    // What the cache file holds (with its appendix), and how many of its lines the appendix has.
    std::unordered_set<std::string> m_cached;
    std::size_t m_appended = 0;
    std::unordered_map<std::string, Listed> m_folders;
    platform::userfiles::FolderChanges m_changes;
    std::size_t m_listings = 0;
};

}  // namespace macosnative
