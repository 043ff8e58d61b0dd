/*
 * Watches real files and directories in a temporary folder and checks which flags each change
 * delivers. A watch holds an open descriptor, so it follows the opened file itself and not its
 * path: a rename keeps it, and replacing the path counts as a delete. Flags arrive on a concurrent
 * queue and are gathered in an atomic mask that the tests poll. Tests that go through several
 * steps clear the mask between them.
 */
#include "platform/dispatch/VnodeSource.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "platform/dispatch/tests/CancelAndWait.h"
#include "testing/EventCounter.h"
#include "testing/Eventually.h"
#include "testing/Settle.h"
#include "testing/TempFolder.h"
#include "testing/UniqueFd.h"

namespace platform::dispatch {
namespace {

using namespace testing;
using namespace zv::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every flag these tests can ask for, so that an unexpected one shows up instead of being masked
// out.
constexpr std::uintptr_t kAll =
    VnodeSource::kDelete | VnodeSource::kWrite | VnodeSource::kRename | VnodeSource::kRevoke;

class VnodeSourceTest : public ::testing::Test {
protected:
    // An empty path means there is no folder to work in; the assertion stops the test before it
    // touches files elsewhere.
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }

    // Creates the file or truncates an existing one. The stream is a temporary, closed at the end
    // of its statement, so the text is written before the path is returned.
    fs::path make(const char* name, const char* text = "") {
        fs::path path = dir_ / name;
        std::ofstream(path) << text;
        return path;
    }

    zv::testing::TempFolder temporary_;
    // Initialized from the member above, so the order of the two declarations matters.
    const fs::path dir_ = temporary_.path();
};

// A vnode source that records every set of flags it delivers.
struct Watch {
    // Declared before the source, so it is closed after the source is released.
    zv::testing::UniqueFd fd;
    std::shared_ptr<VnodeSource> source;
    EventCounter invocations;
    std::atomic<std::uintptr_t> seen{0};

    Watch(const fs::path& path, std::uintptr_t mask) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        source = VnodeSource::create(fd.get(), mask, makeConcurrentQueue());
        // The source stays null when it cannot be created, and the destructor allows for that.
        if (!source)
            return;
        source->setEventHandler([this] {
            // Flags are added before the run is counted, so a test that waited for a run finds its
            // flags here.
            seen |= source->data();
            invocations.Bump();
        });
        source->resume();
    }
    ~Watch() {
        // The handler captures this object, so it must have run for the last time before the
        // members go.
        if (source)
            cancelAndWait(source);
    }
    // Waits until all the given flags have been seen, in one delivery or spread over several;
    // other flags do not matter.
    bool waitFor(std::uintptr_t flags) {
        return Eventually([&] { return (seen & flags) == flags; });
    }
};

void append(const fs::path& path, const char* text) {
    std::ofstream(path, std::ios::app) << text << std::flush;
}

TEST_F(VnodeSourceTest, WritingAFileIsAWrite) {
    fs::path file = make("a.toml");
    Watch watch(file, kAll);
    ASSERT_TRUE(watch.source);
    append(file, "x = 1\n");
    EXPECT_TRUE(watch.waitFor(VnodeSource::kWrite));
    EXPECT_EQ(watch.seen & VnodeSource::kDelete, 0u);
}

TEST_F(VnodeSourceTest, UnlinkingAnOpenFileIsADelete) {
    fs::path file = make("a.toml");
    Watch watch(file, kAll);
    // The watch's open descriptor keeps the file itself alive after its last name is gone, so the
    // delete has to be noticed from the lost name.
    fs::remove(file);
    EXPECT_TRUE(watch.waitFor(VnodeSource::kDelete));
}

TEST_F(VnodeSourceTest, RenamingAnotherFileOverItIsADelete) {
    fs::path file = make("a.toml");
    fs::path replacement = make("a.toml.new", "y = 2\n");
    Watch watch(file, kAll);
    // The path still exists afterwards but names another file; the watched one has lost its only
    // name.
    fs::rename(replacement, file);
    EXPECT_TRUE(watch.waitFor(VnodeSource::kDelete));
}

TEST_F(VnodeSourceTest, FileUnlinkedBeforeTheWatchIsADeleteAtOnce) {
    fs::path file = make("a.toml");
    zv::testing::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    fs::rename(make("b.toml"), file);  // the opened file is gone before any watch exists
    auto source = VnodeSource::create(fd.get(), kAll, makeConcurrentQueue());
    ASSERT_NE(source, nullptr);
    std::atomic<std::uintptr_t> seen{0};
    EventCounter invocations;
    source->setEventHandler([&] {
        seen |= source->data();
        invocations.Bump();
    });
    source->resume();
    ASSERT_TRUE(invocations.WaitForAtLeast(1));
    // Exactly the delete flag, with nothing else reported for a file that changed before the watch
    // began.
    EXPECT_EQ(seen.load(), VnodeSource::kDelete);
    cancelAndWait(source);
}

TEST_F(VnodeSourceTest, RenamingTheFileIsARenameAndTheWatchFollowsIt) {
    fs::path file = make("a.toml");
    Watch watch(file, kAll);
    fs::path moved = dir_ / "b.toml";
    fs::rename(file, moved);
    ASSERT_TRUE(watch.waitFor(VnodeSource::kRename));
    // Cleared so that the next wait can be met only by flags delivered from here on.
    watch.seen = 0;
    append(moved, "z = 3\n");
    EXPECT_TRUE(watch.waitFor(VnodeSource::kWrite));
}

TEST_F(VnodeSourceTest, DirectoryEntriesChangingIsAWrite) {
    Watch watch(dir_, kAll);
    ASSERT_TRUE(watch.source);
    fs::path file = make("created");
    ASSERT_TRUE(watch.waitFor(VnodeSource::kWrite));
    watch.seen = 0;
    fs::rename(file, dir_ / "moved");
    ASSERT_TRUE(watch.waitFor(VnodeSource::kWrite));
    watch.seen = 0;
    fs::remove(dir_ / "moved");
    EXPECT_TRUE(watch.waitFor(VnodeSource::kWrite));
    // Removing an entry changes the directory's contents but does not delete the directory.
    EXPECT_EQ(watch.seen & VnodeSource::kDelete, 0u);
}

TEST_F(VnodeSourceTest, RemovingAnOpenWatchedDirectoryIsADelete) {
    fs::path sub = dir_ / "sub";
    fs::create_directory(sub);
    Watch watch(sub, kAll);
    fs::remove(sub);
    EXPECT_TRUE(watch.waitFor(VnodeSource::kDelete));
}

TEST_F(VnodeSourceTest, TheMaskFiltersFlags) {
    fs::path file = make("a.toml");
    Watch deletes(file, VnodeSource::kDelete);
    Watch writes(file, VnodeSource::kWrite);
    append(file, "x\n");
    // The other watch serves as proof that the write was delivered, so silence on the delete watch
    // means it was filtered out and not merely late.
    ASSERT_TRUE(writes.waitFor(VnodeSource::kWrite));
    Settle();
    EXPECT_EQ(deletes.invocations.Count(), 0);
    fs::remove(file);
    EXPECT_TRUE(deletes.waitFor(VnodeSource::kDelete));
}

TEST_F(VnodeSourceTest, CancellingOneOfTwoWatchesOfAFileKeepsTheOther) {
    fs::path file = make("a.toml");
    Watch first(file, kAll);
    Watch second(file, kAll);
    first.source->cancel();
    append(file, "x\n");
    EXPECT_TRUE(second.waitFor(VnodeSource::kWrite));
    Settle();
    // The second watch has reported the same write, so the first had its chance and stayed silent
    // because it was cancelled.
    EXPECT_EQ(first.invocations.Count(), 0);
}

TEST_F(VnodeSourceTest, FlagsOrWhileSuspended) {
    fs::path file = make("a.toml");
    Watch watch(file, kAll);
    // The constructor has already resumed the source, so this holds back both changes below until
    // the resume.
    watch.source->suspend();
    append(file, "x\n");
    fs::remove(file);
    Settle();
    EXPECT_EQ(watch.invocations.Count(), 0);
    watch.source->resume();
    ASSERT_TRUE(watch.invocations.WaitForAtLeast(1));
    // Both changes arrive in a single run, their flags combined.
    EXPECT_EQ(watch.seen.load(), VnodeSource::kWrite | VnodeSource::kDelete);
    EXPECT_EQ(watch.invocations.Count(), 1);
}

}  // namespace
}  // namespace platform::dispatch
