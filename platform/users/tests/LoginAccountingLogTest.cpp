/*
 * Writes logs record by record and checks the order, shape and end of what the readers return.
 * Append builds the files and Times drains a fresh reader into a list of seconds, which serves as
 * each record's identity in the longer walks. The tests also cover block boundaries, partial
 * records, missing files and several readers at once.
 */
#include "platform/users/LoginAccountingLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utmpx.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/TempFolder.h"

namespace platform::users {
namespace {

// Appends through the C library's own writer, so the file has the layout the system gives it (the
// writer appends to a log that exists, as the system's does, and makes none).
void Append(const std::filesystem::path& file, short type, const char* user, const char* line, time_t seconds,
            suseconds_t micros = 0) {
    // Zeroing leaves the fields not set below, such as the id, empty in the file.
    utmpx entry{};
    entry.ut_type = type;
    std::strncpy(entry.ut_user, user, sizeof entry.ut_user);
    std::strncpy(entry.ut_line, line, sizeof entry.ut_line);
    entry.ut_tv.tv_sec = static_cast<int32_t>(seconds);
    entry.ut_tv.tv_usec = static_cast<int32_t>(micros);
    if (!std::filesystem::exists(file)) {
        std::ofstream{file};
    }
    updwtmpx(file.c_str(), &entry);
}

// Opens a new reader on each call, so repeated calls on one log start again at the newest record.
std::vector<time_t> Times(const LoginAccountingLog& log) {
    std::vector<time_t> times;
    auto reader = log.newestFirst();
    while (auto record = reader.next()) {
        times.push_back(record->time.tv_sec);
    }
    return times;
}

TEST(LoginAccountingLog, ReadsFromTheNewestRecordBackwardsInTheSystemsShape) {
    zv::testing::TempFolder folder;
    const auto wtmp = folder / "wtmp";
    Append(wtmp, BOOT_TIME, "reboot", "~", 100, 999999);
    Append(wtmp, USER_PROCESS, "alice", "tty1", 200);
    Append(wtmp, DEAD_PROCESS, "", "tty1", 300);
    // Linux writes a shutdown as a run-level record of this user; the reader must turn it into the
    // shutdown type.
    Append(wtmp, RUN_LVL, "shutdown", "~~", 400);
    // Confirms that the writer's records are 384 bytes each, 1536 for the four, before the reader
    // relies on it.
    ASSERT_EQ(std::filesystem::file_size(wtmp), 4 * LoginAccountingLog::kRecordSize);

    auto reader = LoginAccountingLog(wtmp).newestFirst();
    const auto shutdown = reader.next();
    ASSERT_TRUE(shutdown);
    EXPECT_EQ(shutdown->type, kShutdownTime);
    const auto logout = reader.next();
    ASSERT_TRUE(logout);
    EXPECT_EQ(logout->type, kDeadProcess);
    // The user stays empty here, unlike in LoginRecords, because a backward walk has not yet
    // reached the login.
    EXPECT_EQ(logout->user, "");
    EXPECT_EQ(logout->line, kConsoleLine);
    const auto login = reader.next();
    ASSERT_TRUE(login);
    EXPECT_EQ(login->user, "alice");
    const auto boot = reader.next();
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->type, kBootTime);
    EXPECT_EQ(boot->time.tv_usec, 999999);
    EXPECT_FALSE(reader.next());
    // Asking again after the end must still give nothing.
    EXPECT_FALSE(reader.next());
}

// A logout names no user: its terminal line and id, kept as the file has them, tell whose
// session it ends.
TEST(LoginAccountingLog, KeepsTheTerminalAndIdThatPairALogoutWithItsLogin) {
    zv::testing::TempFolder folder;
    const auto wtmp = folder / "wtmp";
    Append(wtmp, USER_PROCESS, "alice", "tty1", 200);
    // Built by hand because Append does not set an id.
    utmpx logout{};
    logout.ut_type = DEAD_PROCESS;
    std::strncpy(logout.ut_line, ":0", sizeof logout.ut_line);
    std::strncpy(logout.ut_id, ":0", sizeof logout.ut_id);
    updwtmpx(wtmp.c_str(), &logout);

    auto reader = LoginAccountingLog(wtmp).newestFirst();
    const auto ended = reader.next();
    ASSERT_TRUE(ended);
    // Both lines read "console", so only the terminal still tells ":0" from "tty1".
    EXPECT_EQ(ended->line, kConsoleLine);
    EXPECT_EQ(ended->terminal, ":0");
    EXPECT_EQ(ended->id, ":0");
    const auto login = reader.next();
    ASSERT_TRUE(login);
    EXPECT_EQ(login->terminal, "tty1");
    EXPECT_EQ(login->id, "");
}

TEST(LoginAccountingLog, WalksHistoriesLongerThanOneBlockAndSkipsAPartialRecord) {
    zv::testing::TempFolder folder;
    const auto wtmp = folder / "wtmp";
    std::vector<time_t> expected;
    // With 64 records to a block, 150 take three reads, of 64, 64 and 22, so the walk crosses two
    // block boundaries.
    for (time_t second = 1; second <= 150; ++second) {
        Append(wtmp, USER_PROCESS, "u", "pts/0", second);
        // Inserting at the front keeps the expected list newest first, while the file grows oldest
        // first.
        expected.insert(expected.begin(), second);
    }
    EXPECT_EQ(Times(LoginAccountingLog(wtmp)), expected);

    // A writer caught half way through its record.
    std::filesystem::resize_file(wtmp, std::filesystem::file_size(wtmp) + 100);
    // The file is now 57600 + 100 bytes, which still rounds down to 150 whole records, so the list
    // is unchanged.
    EXPECT_EQ(Times(LoginAccountingLog(wtmp)), expected);
}

TEST(LoginAccountingLog, AMissingOrEmptyFileYieldsNothing) {
    zv::testing::TempFolder folder;
    EXPECT_TRUE(Times(LoginAccountingLog(folder / "missing")).empty());
    EXPECT_TRUE(Times(LoginAccountingLog(folder.Write("empty", ""))).empty());
    // A file of 100 bytes is shorter than one record and counts as empty.
    EXPECT_TRUE(Times(LoginAccountingLog(folder.Write("short", std::string(100, 'x')))).empty());
}

TEST(LoginAccountingLog, ReadersHaveTheirOwnPositions) {
    zv::testing::TempFolder folder;
    const auto wtmp = folder / "wtmp";
    for (time_t second = 1; second <= 3; ++second) {
        Append(wtmp, BOOT_TIME, "reboot", "~", second);
    }
    const LoginAccountingLog log(wtmp);
    auto first = log.newestFirst();
    ASSERT_EQ(first.next()->time.tv_sec, 3);
    // Opened after the first reader has moved on, yet it starts at record 3, while the first goes
    // on to 2.
    auto second = log.newestFirst();
    EXPECT_EQ(second.next()->time.tv_sec, 3);
    EXPECT_EQ(first.next()->time.tv_sec, 2);

    std::vector<std::thread> threads;
    // Sized before the threads start, so each writes to its own element and none of them moves.
    std::vector<std::vector<time_t>> seen(4);
    for (auto& times : seen) {
        threads.emplace_back([&log, &times] { times = Times(log); });
    }
    // The results may be read only once every thread has finished.
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& times : seen) {
        EXPECT_EQ(times, (std::vector<time_t>{3, 2, 1}));
    }
}

}  // namespace
}  // namespace platform::users
