/*
 * Builds utmpx files in memory and checks how LoginRecords orders and translates them, and whom it
 * names as console user. Entry makes one record and Bytes joins several in file order, oldest
 * first, so the expected results run the other way.
 */
#include "platform/users/LoginRecords.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstring>
#include <fstream>
#include <string>

#include "testing/TempFolder.h"

namespace platform::users {
namespace {

utmpx Entry(short type, const char* user, const char* line, time_t seconds, pid_t pid = 0) {
    utmpx entry{};
    entry.ut_type = type;
    // The process id matters only to consoleUser(), which skips logins whose process is gone; the
    // default 0 never counts as alive.
    entry.ut_pid = pid;
    std::strncpy(entry.ut_user, user, sizeof entry.ut_user);
    std::strncpy(entry.ut_line, line, sizeof entry.ut_line);
    entry.ut_tv.tv_sec = static_cast<int32_t>(seconds);
    entry.ut_tv.tv_usec = 250000;
    return entry;
}

std::string Bytes(std::initializer_list<utmpx> entries) {
    std::string bytes;
    for (const auto& entry : entries) {
        // Appends by length, since a record is full of zero bytes that would end a C string.
        bytes.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    }
    return bytes;
}

TEST(LoginRecords, ReadsNewestFirstInTheSystemsShape) {
    zv::testing::TempFolder folder;
    const auto wtmp = folder.Write("wtmp", Bytes({
                                               Entry(BOOT_TIME, "reboot", "~", 100),
                                               Entry(USER_PROCESS, "alice", "tty1", 200),
                                               Entry(USER_PROCESS, "bob", "pts/3", 300),
                                               Entry(DEAD_PROCESS, "", "tty1", 400),
                                               Entry(RUN_LVL, "shutdown", "~~", 500),
                                           }));
    const auto records = LoginRecords(wtmp).readNewestFirst();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].type, kShutdownTime);
    EXPECT_EQ(records[0].time.tv_sec, 500);
    EXPECT_EQ(records[0].time.tv_usec, 250000);
    EXPECT_EQ(records[1].type, kDeadProcess);
    // The file's logout has no user. The name comes from the last login on the same line, tty1,
    // and not from bob's later one on pts/3.
    EXPECT_EQ(records[1].user, "alice");
    EXPECT_EQ(records[1].line, kConsoleLine);
    EXPECT_EQ(records[2].line, "pts/3");
    EXPECT_EQ(records[3].type, kUserProcess);
    EXPECT_EQ(records[3].line, kConsoleLine);
    EXPECT_EQ(records[4].type, kBootTime);
}

TEST(LoginRecords, OnlyLocalConsoleLinesReadConsole) {
    zv::testing::TempFolder folder;
    const auto wtmp =
        folder.Write("wtmp", Bytes({Entry(USER_PROCESS, "a", "console", 1), Entry(USER_PROCESS, "b", ":0", 2),
                                    Entry(USER_PROCESS, "c", "tty12", 3), Entry(USER_PROCESS, "d", "ttyS0", 4),
                                    Entry(USER_PROCESS, "e", ":0.1", 5), Entry(USER_PROCESS, "f", "tty", 6)}));
    std::vector<std::string> lines;
    for (const auto& record : LoginRecords(wtmp).readNewestFirst()) {
        lines.push_back(record.line);
    }
    // Newest first, so the last entry written leads. "tty" has no digits, ":0.1" has a dot and
    // "ttyS0" a letter, so these three keep their names.
    EXPECT_EQ(lines, (std::vector<std::string>{"tty", ":0.1", "ttyS0", "console", "console", "console"}));
}

TEST(LoginRecords, AMissingFileOrATruncatedRecordReadsNothingMore) {
    zv::testing::TempFolder folder;
    EXPECT_TRUE(LoginRecords(folder.path() / "missing").readNewestFirst().empty());
    auto bytes = Bytes({Entry(BOOT_TIME, "reboot", "~", 1), Entry(BOOT_TIME, "reboot", "~", 2)});
    // Two records make 768 bytes; at 767 the second cannot be read whole, and only the first is
    // returned.
    bytes.resize(bytes.size() - 1);
    EXPECT_EQ(LoginRecords(folder.Write("wtmp", bytes)).readNewestFirst().size(), 1u);
}

TEST(LoginRecords, ConsoleUserIsTheNewestLiveConsoleLogin) {
    zv::testing::TempFolder folder;
    // A reaped child's id can be handed out again at once on a busy machine whose ids wrap
    // around, so the dead login holds an id the kernel never hands out.
    pid_t pidMax = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
    // Were the limit unreadable, pidMax would stay 0 and the "gone" id would be 1, a running
    // process.
    ASSERT_GT(pidMax, 0);
    const pid_t gone = pidMax + 1;
    const auto utmp = folder.Write("utmp", Bytes({Entry(USER_PROCESS, "alice", ":0", 1, getpid()),
                                                  Entry(USER_PROCESS, "remote", "pts/1", 2, getpid()),
                                                  Entry(USER_PROCESS, "left", "tty2", 3, gone)}));
    // Going from the newest, "left" is skipped for its dead process and "remote" for its
    // pseudo-terminal, which leaves alice on ":0".
    EXPECT_EQ(LoginRecords(utmp).consoleUser(), "alice");
    EXPECT_EQ(LoginRecords(folder.Write("empty", "")).consoleUser(), std::nullopt);
}

}  // namespace
}  // namespace platform::users
