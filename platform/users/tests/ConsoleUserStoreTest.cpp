/*
 * Runs the store against a seat file and a utmp table in a temporary folder. The first test
 * changes the two files step by step and asks for the user after each change; the others cover
 * watching, stopping and a failed open.
 */
#include "platform/users/ConsoleUserStore.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <utmpx.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace platform::users {
namespace {

void writeLogin(const std::filesystem::path& file, const char* user, const char* line) {
    utmpx entry{};
    entry.ut_type = USER_PROCESS;
    // The test's own process id makes the login count as live.
    entry.ut_pid = getpid();
    std::strncpy(entry.ut_user, user, sizeof entry.ut_user);
    std::strncpy(entry.ut_line, line, sizeof entry.ut_line);
    updwtmpx(file.c_str(), &entry);
}

TEST(ConsoleUserStore, TheSeatsActiveUserComesFirstThenTheConsoleLogin) {
    zv::testing::TempFolder folder;
    const ConsoleUserStore::Paths paths{folder / "seats/seat0", folder / "utmp"};
    // updwtmpx appends only to a file that exists, so the empty table must come first.
    folder.Write("utmp", "");
    ConsoleUserStore store(paths);
    EXPECT_FALSE(store.consoleUser());
    // A pseudo-terminal is not a console line, so this login is passed over.
    writeLogin(paths.utmp, "daemon", "pts/3");
    EXPECT_FALSE(store.consoleUser());
    writeLogin(paths.utmp, "bin", "tty1");
    EXPECT_EQ(store.consoleUser(), "bin");
    folder.Write("seats/seat0", "ACTIVE=c1\nACTIVE_UID=0\n");
    EXPECT_EQ(store.consoleUser(), "root");
    // The seat file still decides once it exists: bin's login remains in the table but is not used
    // as a fallback.
    folder.Write("seats/seat0", "ACTIVE=\n");  // a seat with nobody at it
    EXPECT_FALSE(store.consoleUser());
    folder.Write("seats/seat0", "ACTIVE_UID=4000000000\n");
    EXPECT_FALSE(store.consoleUser());
}

TEST(ConsoleUserStore, RunReportsChangesUntilStopped) {
    zv::testing::TempFolder folder;
    // Creates the seats folder so it can be watched before seat0 exists. The run folder is absent,
    // so one watchable folder is enough for open().
    folder.Write("seats/other", "");
    ConsoleUserStore store({folder / "seats/seat0", folder / "run/utmp"});
    std::error_code error;
    ASSERT_TRUE(store.open(error)) << error.message();
    std::atomic<int> changes{0};
    std::thread watcher([&] { store.run([&] { ++changes; }); });
    // This write may come before run() starts; the watch was set in open(), so the change waits in
    // the inotify queue.
    folder.Write("seats/seat0", "ACTIVE_UID=0\n");
    // One write can raise several events, so the test asks for at least one.
    ASSERT_TRUE(zv::testing::Eventually([&] { return changes >= 1; }));
    store.stop();
    watcher.join();
}

TEST(ConsoleUserStore, OpenFailsWhenNoFolderCanBeWatched) {
    zv::testing::TempFolder folder;
    ConsoleUserStore store({folder / "none/seat0", folder / "nothing/utmp"});
    std::error_code error;
    EXPECT_FALSE(store.open(error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    store.run([] { FAIL() << "no change can come"; });  // returns at once: nothing to watch
}

}  // namespace
}  // namespace platform::users
