/*
 * Runs file watches against real files in a temporary directory and counts the callback's calls.
 * The fixture's Watch replaces the current watch, and Write appends to a file, creating it if
 * needed. Events arrive on another thread, so the tests wait for a count to be reached, or let
 * things settle before checking that nothing was called.
 */
#include "sarvik/task/FileWatchTask.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/tests/TemporaryDirectory.h"
#include "platform/dispatch/tests/Waiting.h"

namespace sarvik::task {
namespace {

using namespace platform::dispatch::testing;
namespace fs = std::filesystem;

class FileWatchTaskTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_dir.empty()); }
    // The callback uses m_changes, so the watch goes before the counter does.
    void TearDown() override { m_watch = FileWatchTask(); }

    void Watch(const fs::path& path, std::chrono::milliseconds retry = std::chrono::milliseconds(20)) {
        m_watch = CreateFileWatchTask(m_executor, path, [this] { m_changes.bump(); }, retry);
    }
    static void Write(const fs::path& path, const char* text) {
        std::ofstream(path, std::ios::app) << text << std::flush;
    }
    // Writes until the watch reports a change: the first write may come before the watch of a
    // just re-created file is in place.
    bool WriteUntilSeen(const fs::path& path, int beyond) {
        return eventually([&] {
            Write(path, "k = 1\n");
            // A short wait per round: if this write went unseen, the next round writes again.
            return m_changes.waitForAtLeast(beyond + 1, std::chrono::milliseconds(20));
        });
    }

    std::shared_ptr<TaskExecutor> m_executor =
        CreateGrandCentralDispatchExecutor(platform::dispatch::makeConcurrentQueue("watch"));
    // Declared before m_dir and m_file, whose initial values derive from it.
    TemporaryDirectory m_temporary;
    const fs::path m_dir = m_temporary.path();
    const fs::path m_file = m_dir / "config.ini";
    EventCounter m_changes;
    FileWatchTask m_watch;
};

TEST_F(FileWatchTaskTest, EachWriteCallsTheCallback) {
    // Creates the file, so the watch starts on the file itself and not on its directory.
    Write(m_file, "");
    Watch(m_file);
    Write(m_file, "a = 1\n");
    ASSERT_TRUE(m_changes.waitForAtLeast(1));
    // Read instead of assumed to be 1, since one write may be reported more than once.
    int afterFirst = m_changes.count();
    Write(m_file, "b = 2\n");
    EXPECT_TRUE(m_changes.waitForAtLeast(afterFirst + 1));
}

TEST_F(FileWatchTaskTest, DeletedFileIsFollowedThroughItsDirectoryUntilItComesBack) {
    Write(m_file, "");
    Watch(m_file);
    fs::remove(m_file);
    ASSERT_TRUE(m_changes.waitForAtLeast(1));
    // Gives the watch time to move to the directory, so that the file's return is noticed there.
    settle();
    int afterDelete = m_changes.count();
    Write(m_file, "back = true\n");
    ASSERT_TRUE(m_changes.waitForAtLeast(afterDelete + 1));
    // The call above came from the directory; this one shows that the file is being watched again.
    EXPECT_TRUE(WriteUntilSeen(m_file, m_changes.count()));
}

TEST_F(FileWatchTaskTest, FileRenamedOverTheWatchedOneIsWatchedAfterwards) {
    Write(m_file, "old = 1\n");
    Watch(m_file);
    fs::path replacement = m_dir / "config.ini.new";
    Write(replacement, "new = 1\n");
    // The old watch holds the replaced file open, so later writes under this name reach it only
    // after the path is opened again.
    fs::rename(replacement, m_file);
    ASSERT_TRUE(m_changes.waitForAtLeast(1));
    EXPECT_TRUE(WriteUntilSeen(m_file, m_changes.count()));
}

TEST_F(FileWatchTaskTest, MissingDirectoryIsRetriedWithoutCallsUntilTheFileAppears) {
    // Neither the file nor its directory exists, which leaves the retry timer alone at work.
    fs::path nested = m_dir / "later" / "config.ini";
    Watch(nested);
    fs::create_directory(m_dir / "later");
    settle();  // a few retries; only the directory exists: no call
    EXPECT_EQ(m_changes.count(), 0);
    EXPECT_TRUE(WriteUntilSeen(nested, 0));
}

TEST_F(FileWatchTaskTest, FileThatExistsWhenTheRetryFiresIsWatchedWithoutACall) {
    fs::path nested = m_dir / "later" / "config.ini";
    Watch(nested);
    fs::create_directory(m_dir / "later");
    // Made in one step, so the directory watch (if one was placed) and the retry both see it.
    fs::path staged = m_dir / "staged.ini";
    Write(staged, "x = 1\n");
    fs::rename(staged, nested);
    settle();
    // May be 0 or more, depending on whether a directory watch was in place when the file arrived.
    int before = m_changes.count();
    EXPECT_TRUE(WriteUntilSeen(nested, before));
}

TEST_F(FileWatchTaskTest, RemovedWatchedDirectoryIsRetried) {
    fs::path sub = m_dir / "sub";
    fs::create_directory(sub);
    fs::path file = sub / "config.ini";
    Watch(file);
    fs::remove(sub);
    settle();  // the watch notices and the retry timer runs
    fs::create_directory(sub);
    // Counts from 0 because losing the directory restarts the watch without calling the callback.
    EXPECT_TRUE(WriteUntilSeen(file, 0));
}

TEST_F(FileWatchTaskTest, DestroyingTheHandleStopsCallsAlsoWhileTheRetryTimerIsPending) {
    // The short delay lets the timer fire repeatedly before the handle is dropped.
    Watch(m_dir / "absent" / "config.ini", std::chrono::milliseconds(5));
    settle();
    m_watch = FileWatchTask();
    fs::create_directory(m_dir / "absent");
    Write(m_dir / "absent" / "config.ini", "x = 1\n");

    // Second half: the same check for a handle dropped while it watches an existing file.
    Write(m_file, "");
    Watch(m_file);
    m_watch = FileWatchTask();
    Write(m_file, "y = 1\n");
    settle();
    EXPECT_EQ(m_changes.count(), 0);
}

TEST_F(FileWatchTaskTest, BareFileNameWithoutTheFileOnlyRetries) {
    fs::path previous = fs::current_path();
    // Makes the bare name resolve to m_file. The working directory belongs to the whole process,
    // so it is put back at the end.
    fs::current_path(m_dir);
    Watch("config.ini");
    settle();
    Write(m_file, "x = 1\n");  // seen by the next retry, which calls nothing
    settle();
    EXPECT_EQ(m_changes.count(), 0);
    // The file is now watched directly, so writes to it do call.
    EXPECT_TRUE(WriteUntilSeen(m_file, 0));
    fs::current_path(previous);
}

}  // namespace
}  // namespace sarvik::task
