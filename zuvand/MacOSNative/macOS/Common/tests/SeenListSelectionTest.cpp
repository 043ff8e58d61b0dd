#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/SeenListSelection.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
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
    const SeenListSelection selection({"crash"}, cache, false, 2);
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
    EXPECT_EQ(CommonUtils::loadCachedStringArray(cache),
              (Paths{reports[1], reports[2], reports[3], reports[4], retired}));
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
