#include "sarvik/task/FileWatchTask.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "platform/dispatch/Queue.h"
#include "testing/EventCounter.h"
#include "testing/Eventually.h"
#include "testing/Settle.h"
#include "testing/TempFolder.h"

namespace sarvik::task {
namespace {

using namespace zv::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class FileWatchTaskTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_dir.empty()); }
    void TearDown() override { m_watch = FileWatchTask(); }

    void Watch(const fs::path& path, std::chrono::milliseconds retry = std::chrono::milliseconds(20)) {
        m_watch = CreateFileWatchTask(
            m_executor, path,
            [this] {
                m_changes.Bump();
                if (m_editInCallback == m_changes.Count())
                    Write(m_file, "edited = true\n");
            },
            retry);
    }
    static void Write(const fs::path& path, const char* text) {
        std::ofstream(path, std::ios::app) << text << std::flush;
    }
    // Once a callback began, the watch of the file it was about is in place: one write is seen.
    bool WriteSeen(const fs::path& path, int beyond) {
        Write(path, "k = 1\n");
        return m_changes.WaitForAtLeast(beyond + 1);
    }
    // Writes until the watch reports a change: a restart from the retry timer calls nothing, so
    // nothing tells when the watch of a file that appeared meanwhile is in place.
    bool WriteUntilSeen(const fs::path& path, int beyond) {
        return Eventually([&] {
            Write(path, "k = 1\n");
            return m_changes.WaitForAtLeast(beyond + 1, std::chrono::milliseconds(20));
        });
    }

    std::shared_ptr<TaskExecutor> m_executor =
        CreateGrandCentralDispatchExecutor(platform::dispatch::makeConcurrentQueue("watch"));
    zv::testing::TempFolder m_temporary;
    const fs::path m_dir = m_temporary.path();
    const fs::path m_file = m_dir / "config.ini";
    EventCounter m_changes;
    int m_editInCallback = 0;  // the callback that brings the count to this edits the file itself
    FileWatchTask m_watch;
};

TEST_F(FileWatchTaskTest, EachWriteCallsTheCallback) {
    Write(m_file, "");
    Watch(m_file);
    Write(m_file, "a = 1\n");
    ASSERT_TRUE(m_changes.WaitForAtLeast(1));
    int afterFirst = m_changes.Count();
    Write(m_file, "b = 2\n");
    EXPECT_TRUE(m_changes.WaitForAtLeast(afterFirst + 1));
}

TEST_F(FileWatchTaskTest, DeletedFileIsFollowedThroughItsDirectoryUntilItComesBack) {
    Write(m_file, "");
    Watch(m_file);
    fs::remove(m_file);
    ASSERT_TRUE(m_changes.WaitForAtLeast(1));  // the directory is watched from then on
    int afterDelete = m_changes.Count();
    Write(m_file, "back = true\n");
    ASSERT_TRUE(m_changes.WaitForAtLeast(afterDelete + 1));
    EXPECT_TRUE(WriteSeen(m_file, m_changes.Count()));
}

TEST_F(FileWatchTaskTest, FileRenamedOverTheWatchedOneIsWatchedAfterwards) {
    Write(m_file, "old = 1\n");
    Watch(m_file);
    fs::path replacement = m_dir / "config.ini.new";
    Write(replacement, "new = 1\n");
    fs::rename(replacement, m_file);
    ASSERT_TRUE(m_changes.WaitForAtLeast(1));
    EXPECT_TRUE(WriteSeen(m_file, m_changes.Count()));
}

// The owner reloads from the callback; an edit made after that began must bring one more call,
// also when the callback itself is what moves the watch to another file or to the directory.
TEST_F(FileWatchTaskTest, EditMadeWhileTheCallbackOfARestartRunsIsSeen) {
    const fs::path staging = m_dir / "staging";
    fs::create_directory(staging);
    struct Case {
        const char* name;
        int editInCallback;
        std::function<void()> replace;
    };
    const Case cases[] = {
        {"renamed over", 1,
         [&] {
             Write(staging / "config.ini", "new = 1\n");
             fs::rename(staging / "config.ini", m_file);
         }},
        {"deleted, then re-created by the callback", 1, [&] { fs::remove(m_file); }},
        {"re-created while only the directory is watched", 2,
         [&] {
             int before = m_changes.Count();
             fs::remove(m_file);
             ASSERT_TRUE(m_changes.WaitForAtLeast(before + 1));
             // In one step, so no later write of the test's own can stand in for the callback's.
             Write(staging / "config.ini", "back = 1\n");
             fs::rename(staging / "config.ini", m_file);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_watch = FileWatchTask();
        const int before = m_changes.Count();
        fs::remove(m_file);
        Write(m_file, "old = 1\n");
        m_editInCallback = before + c.editInCallback;
        Watch(m_file);
        c.replace();
        EXPECT_TRUE(m_changes.WaitForAtLeast(m_editInCallback + 1));
    }
}

TEST_F(FileWatchTaskTest, MissingDirectoryIsRetriedWithoutCallsUntilTheFileAppears) {
    fs::path nested = m_dir / "later" / "config.ini";
    Watch(nested);
    fs::create_directory(m_dir / "later");
    Settle();  // a few retries; only the directory exists: no call
    EXPECT_EQ(m_changes.Count(), 0);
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
    Settle();
    int before = m_changes.Count();
    EXPECT_TRUE(WriteUntilSeen(nested, before));
}

TEST_F(FileWatchTaskTest, RemovedWatchedDirectoryIsRetried) {
    fs::path sub = m_dir / "sub";
    fs::create_directory(sub);
    fs::path file = sub / "config.ini";
    Watch(file);
    fs::remove(sub);
    Settle();  // the watch notices and the retry timer runs
    fs::create_directory(sub);
    EXPECT_TRUE(WriteUntilSeen(file, 0));
}

TEST_F(FileWatchTaskTest, DestroyingTheHandleStopsCallsAlsoWhileTheRetryTimerIsPending) {
    Watch(m_dir / "absent" / "config.ini", std::chrono::milliseconds(5));
    Settle();
    m_watch = FileWatchTask();
    fs::create_directory(m_dir / "absent");
    Write(m_dir / "absent" / "config.ini", "x = 1\n");

    Write(m_file, "");
    Watch(m_file);
    m_watch = FileWatchTask();
    Write(m_file, "y = 1\n");
    Settle();
    EXPECT_EQ(m_changes.Count(), 0);
}

TEST_F(FileWatchTaskTest, BareFileNameWithoutTheFileOnlyRetries) {
    fs::path previous = fs::current_path();
    fs::current_path(m_dir);
    Watch("config.ini");
    Settle();
    // Made in one step: a retry that opened the file between its creation and the write would
    // rightly report the write.
    const fs::path staged = m_dir / "staged.ini";
    Write(staged, "x = 1\n");
    fs::rename(staged, m_file);  // seen by the next retry, which calls nothing
    Settle();
    EXPECT_EQ(m_changes.Count(), 0);
    EXPECT_TRUE(WriteUntilSeen(m_file, 0));
    fs::current_path(previous);
}

// A FIFO that someone else put at the path, which nothing opens for writing: the watch is made at
// once instead of waiting for a writer, and the FIFO's removal is seen as any file's.
TEST_F(FileWatchTaskTest, AFifoAtThePathIsWatchedWithoutWaitingForAWriter) {
    ASSERT_EQ(::mkfifo(m_file.c_str(), 0600), 0);
    auto made = std::async(std::launch::async, [&] { Watch(m_file); });
    if (made.wait_for(kPatience) != std::future_status::ready) {
        // A writer that comes and goes lets the blocked open go, so the test can end.
        const int writer = ::open(m_file.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        made.wait();
        FAIL() << "the watch waited for a writer of the FIFO";
    }
    fs::remove(m_file);
    EXPECT_TRUE(m_changes.WaitForAtLeast(1));
}

}  // namespace
}  // namespace sarvik::task
