// The changes of opened folders: names in the order they came, per folder, a watch that follows
// the folder it was added on (not its path), and a folder watched twice held until both let go.
#include "platform/userfiles/FolderChanges.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/TempFolder.h"

namespace platform::userfiles {
namespace {

namespace fs = std::filesystem;

// "+name" for a name that arrived, "-name" for one that left; a folder's name ends in "/".
std::vector<std::string> Spelled(const std::vector<NameChange>& changes) {
    std::vector<std::string> spelled;
    for (const auto& change : changes) {
        spelled.push_back((change.arrived ? "+" : "-") + change.name + (change.isFolder ? "/" : ""));
    }
    return spelled;
}

class Changes : public ::testing::Test {
protected:
    Folder Opened(const std::string& name) {
        fs::create_directories(temp / name);
        std::error_code error;
        auto folder = Folder::open(temp / name, error);
        EXPECT_TRUE(folder) << error.message();
        return std::move(*folder);
    }
    FolderChanges::WatchId Watched(const Folder& folder) {
        std::error_code error;
        const auto watch = changes.watch(folder, error);
        EXPECT_TRUE(watch) << error.message();
        return watch.value_or(-1);
    }

    zv::testing::TempFolder temp;
    FolderChanges changes;
};

TEST_F(Changes, EachFolderHasItsNamesInTheOrderTheyCame) {
    const auto reports = Opened("Reports");
    const auto other = Opened("Other");
    const auto reportsWatch = Watched(reports);
    const auto otherWatch = Watched(other);
    temp.Write("Reports/a.crash", "x");
    fs::remove(temp / "Reports/a.crash");
    temp.Write("Reports/b.crash", "x");
    fs::rename(temp / "Reports/b.crash", temp / "Reports/c.crash");
    fs::create_directory(temp / "Reports/Retired");
    fs::rename(temp / "Reports/c.crash", temp / "Other/c.crash");
    temp.Write("Reports/caf\xe9.crash", "x");

    const auto taken = changes.take();
    EXPECT_EQ(Spelled(taken.of(reportsWatch)),
              (std::vector<std::string>{"+a.crash", "-a.crash", "+b.crash", "-b.crash", "+c.crash", "+Retired/",
                                        "-c.crash", "+caf\xe9.crash"}));
    EXPECT_EQ(Spelled(taken.of(otherWatch)), (std::vector<std::string>{"+c.crash"}));
    EXPECT_FALSE(taken.lost(reportsWatch));
    EXPECT_TRUE(changes.take().of(reportsWatch).empty()) << "a change is taken once";
}

TEST_F(Changes, TheWatchFollowsTheOpenedFolderAndIsLostWhenItLeavesItsPath) {
    const auto reports = Opened("Reports");
    const auto watch = Watched(reports);
    fs::rename(temp / "Reports", temp / "Old");
    fs::create_directory(temp / "Reports");
    temp.Write("Reports/new.crash", "x");
    temp.Write("Old/old.crash", "x");
    const auto taken = changes.take();
    EXPECT_TRUE(taken.lost(watch));
    EXPECT_EQ(Spelled(taken.of(watch)), (std::vector<std::string>{"+old.crash"}));

    // A folder removed leaves its watch once nothing holds it open any more.
    const auto goneWatch = Watched(Opened("Gone"));
    fs::remove(temp / "Gone");
    EXPECT_TRUE(changes.take().lost(goneWatch));
}

TEST_F(Changes, AFolderWatchedTwiceIsFollowedUntilBothLetGo) {
    const auto reports = Opened("Reports");
    const auto first = Watched(reports);
    const auto second = Watched(Opened("Reports"));
    ASSERT_EQ(first, second);
    changes.unwatch(first);
    temp.Write("Reports/a.crash", "x");
    EXPECT_EQ(Spelled(changes.take().of(second)), (std::vector<std::string>{"+a.crash"}));
    changes.unwatch(second);
    temp.Write("Reports/b.crash", "x");
    EXPECT_TRUE(changes.take().of(second).empty());
}

// A take reads a bounded number of changes: past it, however many are still queued, every watch
// is lost (and its folder listed anew), so a user who keeps changing a folder cannot keep it reading.
TEST_F(Changes, ATakeReadsABoundedNumberOfChangesAndLosesTheWatchesPastIt) {
    FolderChanges bounded(10);
    const auto reports = Opened("Reports");
    std::error_code error;
    const auto watch = bounded.watch(reports, error);
    ASSERT_TRUE(watch) << error.message();
    for (int i = 0; i < 5000; ++i) {
        temp.Write("Reports/" + std::to_string(i) + ".crash", "x");
    }
    const auto taken = bounded.take();
    EXPECT_TRUE(taken.lost(*watch));
    EXPECT_LT(taken.of(*watch).size(), 5000u);
}

}  // namespace
}  // namespace platform::userfiles
