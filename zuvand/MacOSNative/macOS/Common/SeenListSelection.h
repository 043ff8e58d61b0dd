#pragma once
// Which report files of a look are new: the report sources (panics, crashes, hangs) list their
// folders, compare the listing with the paths cached at the previous look, and cache the listing
// again before any report is parsed, so that a report is never handed on twice, also after the
// host restarts.
//
//   SeenListSelection selection({"panic", "ips"}, cacheDirectory / "panic.plist", /*retiredTwins=*/true);
//   for (const auto& path : selection.newReports(folders)) parse(path);
//
// The cache is written before parsing whatever the parsing does (unless it holds the listing
// already, which a look that finds nothing new leaves as it is): a report still being written
// at the look is cached unparsed and never reported (the sources accept that loss). With
// retiredTwins a path under a "Retired" folder counts as seen when its twin (every "/Retired/"
// replaced by "/") was.
//
// Report folders are their users' own, so a look takes at most `newPerFolder` new reports from
// each folder (in listing order): the rest stay out of the cache, are left to the next look, and
// one line says how many. The cache holds only paths the look listed, so files that are gone
// leave it and it never grows past what the folders hold. A value: stateless apart from its
// settings; one look at a time per cache file (each file belongs to one source).

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace macosnative {

class SeenListSelection {
public:
    static constexpr std::size_t kNewReportsPerFolder = 1000;

    SeenListSelection(std::vector<std::string> suffixes, std::filesystem::path cacheFile, bool retiredTwins,
                      std::size_t newPerFolder = kNewReportsPerFolder);

    // The new paths in listing order; an empty listing leaves the cache file untouched.
    std::vector<std::string> newReports(const std::vector<std::string>& directories) const;

    const std::filesystem::path& cacheFile() const { return m_cacheFile; }

private:
    std::vector<std::string> m_suffixes;
    std::filesystem::path m_cacheFile;
    bool m_retiredTwins;
    std::size_t m_newPerFolder;
};

}  // namespace macosnative
