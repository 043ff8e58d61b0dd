#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/SeenListSelection.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "testing/FileOpens.h"
#include "testing/Files.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

using Paths = std::vector<std::string>;

class SeenList : public ::testing::Test {
protected:
    std::string Report(const std::string& name) { return folder.Write("Reports/" + name, "x").string(); }
    std::string Retired(const std::string& name) { return folder.Write("Reports/Retired/" + name, "x").string(); }
    Paths Folders() const { return {(folder / "Reports").string(), (folder / "Reports/Retired").string()}; }

    testing::LogCapture log;
    zv::testing::TempFolder folder;
};

TEST_F(SeenList, EveryReportIsNewOnceAndTheListingIsCachedWhole) {
    SeenListSelection selection({"panic", "ips"}, folder / "cache/panic.plist", true);
    EXPECT_TRUE(selection.newReports(Folders()).empty());
    EXPECT_FALSE(std::filesystem::exists(folder / "cache/panic.plist"));

    const auto a = Report("a.panic");
    const auto b = Report("b.ips");
    Report("c.crash");
    EXPECT_EQ(selection.newReports(Folders()), (Paths{a, b}));
    EXPECT_EQ(CommonUtils::loadCachedStringArray(folder / "cache/panic.plist"), (Paths{a, b}));
    EXPECT_TRUE(selection.newReports(Folders()).empty());

    std::filesystem::remove(a);
    const auto d = Report("d.panic");
    EXPECT_EQ(selection.newReports(Folders()), (Paths{d}));
    EXPECT_EQ(CommonUtils::loadCachedStringArray(folder / "cache/panic.plist"), (Paths{b, d}));
}

TEST_F(SeenList, ARetiredReportIsSeenUnderItsTwinOnlyWhenAsked) {
    const auto a = Report("a.panic");
    for (const bool twins : {true, false}) {
        const auto cache = folder / (twins ? "twins.plist" : "plain.plist");
        SeenListSelection selection({"panic"}, cache, twins);
        EXPECT_EQ(selection.newReports(Folders()), (Paths{a}));
        std::filesystem::create_directories(folder / "Reports/Retired");
        std::filesystem::rename(a, folder / "Reports/Retired/a.panic");
        const auto moved = (folder / "Reports/Retired/a.panic").string();
        EXPECT_EQ(selection.newReports(Folders()), twins ? Paths{} : Paths{moved}) << twins;
        std::filesystem::rename(moved, a);
    }
}

// Names are bytes: a report named in Latin-1 was cut to "caf" in the cache (or left the cache
// unwritten) and so was new at every look, also after a restart.
TEST_F(SeenList, AReportNamedInLatin1IsNewOnceAcrossLooksAndRestarts) {
    const auto latin1 = Report("caf\xe9.crash");
    const auto utf8 = Report("caf\xc3\xa9.crash");
    const auto cache = folder / "cache/crash.plist";
    EXPECT_EQ(SeenListSelection({"crash"}, cache, true).newReports(Folders()), (Paths{utf8, latin1}));
    EXPECT_EQ(CommonUtils::loadCachedStringArray(cache), (Paths{utf8, latin1}));
    EXPECT_TRUE(SeenListSelection({"crash"}, cache, true).newReports(Folders()).empty());
    std::filesystem::rename(latin1, Retired("caf\xe9.crash"));
    EXPECT_TRUE(SeenListSelection({"crash"}, cache, true).newReports(Folders()).empty());
}

// A folder of a million reports was taken whole by one look; each folder now gives a look at most
// its bound of new reports and leaves the rest, uncached, to the next look.
TEST_F(SeenList, ALookTakesABoundedNumberOfNewReportsFromEachFolder) {
    const Paths reports{Report("a.crash"), Report("b.crash"), Report("c.crash"), Report("d.crash"), Report("e.crash")};
    const auto retired = Retired("r.crash");
    const auto cache = folder / "cache/crash.plist";
    SeenListSelection selection({"crash"}, cache, false, 2);
    const std::string line = " new reports in " + Folders()[0] + " to the next look.";
    EXPECT_EQ(selection.newReports(Folders()), (Paths{reports[0], reports[1], retired}));
    EXPECT_EQ(CommonUtils::loadCachedStringArray(cache), (Paths{reports[0], reports[1], retired}));
    EXPECT_TRUE(log.has(Logger::info, "Left 3" + line));
    std::filesystem::remove(reports[0]);
    EXPECT_EQ(selection.newReports(Folders()), (Paths{reports[2], reports[3]}));
    EXPECT_TRUE(log.has(Logger::info, "Left 1" + line));
    EXPECT_EQ(selection.newReports(Folders()), (Paths{reports[4]}));
    EXPECT_TRUE(selection.newReports(Folders()).empty());
    EXPECT_EQ(log.countContaining(line), 2u);
    // The cache holds what the folders hold: a file that is gone has left it.
    auto cached = CommonUtils::loadCachedStringArray(cache).value_or(Paths{});
    std::sort(cached.begin(), cached.end());
    EXPECT_EQ(cached, (Paths{retired, reports[1], reports[2], reports[3], reports[4]}));
}

// A folder of many reports, all seen, plus one new: every look listed the whole folder and read
// and wrote the whole cache. Now an unchanged folder is not listed again and a new report is
// appended to the cache, which is written whole only when reports are gone.
TEST_F(SeenList, ALooksWorkFollowsWhatIsNewNotTheFoldersSize) {
    constexpr int kReports = 3000;
    Paths all;
    for (int i = 0; i < kReports; ++i) {
        all.push_back(Report("r" + std::to_string(10000 + i) + ".crash"));
    }
    const auto cache = folder / "cache/crash.plist";
    SeenListSelection selection({"crash"}, cache, true, kReports, std::chrono::nanoseconds(0));
    EXPECT_EQ(selection.newReports(Folders()).size(), static_cast<std::size_t>(kReports));
    struct stat written {};
    ASSERT_EQ(::stat(cache.c_str(), &written), 0);

    zv::testing::FileOpens opens({folder / "cache"});
    EXPECT_TRUE(selection.newReports(Folders()).empty());
    EXPECT_EQ(opens.takeIn(folder / "cache"), 0) << "the cache was read or written for nothing new";

    const auto added = Report("z.crash");
    EXPECT_EQ(selection.newReports(Folders()), (Paths{added}));
    struct stat after {};
    ASSERT_EQ(::stat(cache.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, written.st_ino) << "the cache was written whole for one new report";
    EXPECT_EQ(after.st_mtim.tv_nsec, written.st_mtim.tv_nsec);
    EXPECT_EQ(zv::testing::ReadFile(CommonUtils::appendixOf(cache)), added + "\n");

    // Readable as one list, here and after a restart; a report that is gone has it written whole.
    all.push_back(added);
    EXPECT_EQ(CommonUtils::loadCachedStringArray(cache), all);
    EXPECT_TRUE(SeenListSelection({"crash"}, cache, true).newReports(Folders()).empty());
    std::filesystem::remove(all.front());
    EXPECT_TRUE(selection.newReports(Folders()).empty());
    EXPECT_FALSE(std::filesystem::exists(CommonUtils::appendixOf(cache)));
    EXPECT_EQ(CommonUtils::loadCachedStringArray(cache), Paths(all.begin() + 1, all.end()));
}

// A folder of many reports, all seen, plus one new a second: every changed folder was listed
// whole. A watch on the opened folder now tells a look which names arrived and left, so a look
// after the first lists nothing, also when the folder's times say it changed just now.
class WatchedFolder : public SeenList {
protected:
    void SetUp() override {
        for (int i = 0; i < kReports; ++i) {
            all.push_back(Report("r" + std::to_string(10000 + i) + ".crash"));
        }
        ASSERT_EQ(TakeAll(), all);
        ASSERT_EQ(selection.listings(), 1u);
    }
    Paths Reports() const { return {(folder / "Reports").string()}; }
    // The looks until one finds nothing new, each taking at most its bound.
    Paths TakeAll() {
        Paths taken;
        for (Paths look = selection.newReports(Reports()); !look.empty(); look = selection.newReports(Reports())) {
            EXPECT_LE(look.size(), SeenListSelection::kNewReportsPerFolder);
            taken.insert(taken.end(), look.begin(), look.end());
        }
        return taken;
    }
    Paths Cached() const {
        auto cached = CommonUtils::loadCachedStringArray(cache).value_or(Paths{});
        std::sort(cached.begin(), cached.end());
        return cached;
    }

    static constexpr int kReports = 2500;
    Paths all;
    const std::filesystem::path cache = folder / "cache/crash.plist";
    SeenListSelection selection{{"crash"}, cache, true};
};

TEST_F(WatchedFolder, ANewReportIsTakenWithoutAListing) {
    for (int i = 0; i < 3; ++i) {
        const auto added = Report("z" + std::to_string(i) + ".crash");
        folder.Write("Reports/z" + std::to_string(i) + ".txt", "not a report");
        EXPECT_EQ(selection.newReports(Reports()), (Paths{added}));
        all.push_back(added);
    }
    EXPECT_TRUE(selection.newReports(Reports()).empty());
    EXPECT_EQ(selection.listings(), 1u);
    EXPECT_EQ(Cached(), all);
    // The same answers as a selection that lists the folder, after a restart.
    SeenListSelection restarted({"crash"}, cache, true);
    EXPECT_TRUE(restarted.newReports(Reports()).empty());
    EXPECT_EQ(restarted.listings(), 1u);
}

TEST_F(WatchedFolder, AReportRemovedAndWrittenAgainIsNewOnlyAfterALookWithoutIt) {
    std::filesystem::remove(all[5]);
    Report(std::filesystem::path(all[5]).filename().string());
    EXPECT_TRUE(selection.newReports(Reports()).empty()) << "seen under its name, as a listing sees it";
    EXPECT_EQ(Cached(), all);

    std::filesystem::remove(all[7]);
    EXPECT_TRUE(selection.newReports(Reports()).empty());
    Paths without = all;
    without.erase(without.begin() + 7);
    EXPECT_EQ(Cached(), without) << "a report gone has left the cache";
    Report(std::filesystem::path(all[7]).filename().string());
    EXPECT_EQ(selection.newReports(Reports()), (Paths{all[7]}));
    EXPECT_EQ(Cached(), all);
    EXPECT_EQ(selection.listings(), 1u);
}

TEST_F(WatchedFolder, AnOverflowOfTheWatchesQueueIsListedWholeAndMissesNothing) {
    std::size_t queued = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    ASSERT_GT(queued, 0u);
    Paths added;
    for (std::size_t i = 0; i <= queued; ++i) {
        added.push_back(Report("q" + std::to_string(100000 + i) + ".crash"));
    }
    const auto taken = TakeAll();
    EXPECT_EQ(taken, added);
    EXPECT_EQ(selection.listings(), 2u);
}

TEST_F(WatchedFolder, AFolderReplacedByAnotherIsListedAnew) {
    std::filesystem::rename(folder / "Reports", folder / "Old");
    const auto fresh = Report("a.crash");
    EXPECT_EQ(selection.newReports(Reports()), (Paths{fresh}));
    EXPECT_EQ(selection.listings(), 2u);
    EXPECT_EQ(Cached(), (Paths{fresh})) << "the reports of the folder renamed away have left the cache";
    // What comes into the folder renamed away is not taken; what comes into the new one is.
    folder.Write("Old/b.crash", "x");
    const auto next = Report("c.crash");
    EXPECT_EQ(selection.newReports(Reports()), (Paths{next}));
    EXPECT_EQ(selection.listings(), 2u);
}

// Names with line breaks and back slashes come back from the appendix byte for byte.
TEST_F(SeenList, AnAppendedNameReadsBackWhateverItsBytes) {
    const auto cache = folder / "cache/crash.plist";
    CommonUtils::cacheStringArray({"/a"}, cache);
    const Paths names{"/with\nline\\slash", std::string("/caf\xe9\\n"), "/b"};
    ASSERT_TRUE(CommonUtils::appendCachedStrings({names[0], names[1]}, cache));
    ASSERT_TRUE(CommonUtils::appendCachedStrings({names[2], "/a"}, cache));
    // A line cut short by a crash is not read.
    std::ofstream(CommonUtils::appendixOf(cache), std::ios::app) << "/cut";
    EXPECT_EQ(CommonUtils::loadCachedStringArray(cache), (Paths{"/a", names[0], names[1], names[2]}));
}

TEST_F(SeenList, AnEmptyOrBrokenCacheMakesEveryReportNew) {
    const auto a = Report("a.hang");
    folder.Write("hang.plist", "not a property list");
    SeenListSelection selection({"hang"}, folder / "hang.plist", false);
    EXPECT_EQ(selection.newReports(Folders()), (Paths{a}));
    EXPECT_TRUE(selection.newReports(Folders()).empty());
}

}  // namespace
}  // namespace macosnative
