/*
 * Builds login histories from raw utmpx records, oldest first as a wtmp file grows, and checks
 * what UtmpxUtils derives from them. Record makes one entry, Make writes the joined entries to a
 * file and opens it, and Milliseconds turns an answer into a number. The times are small and
 * differ within a history, so a result shows which record it came from.
 */
#include "src/lib/macos/utils/UtmpxUtils.h"

#include <gtest/gtest.h>
#include <utmpx.h>

#include <cstring>

#include "testing/TempFolder.h"

namespace telemetry::macos {
namespace {

std::string Record(short type, const char* user, const char* line, time_t seconds) {
    utmpx entry{};
    entry.ut_type = type;
    std::strncpy(entry.ut_user, user, sizeof entry.ut_user);
    std::strncpy(entry.ut_line, line, sizeof entry.ut_line);
    entry.ut_tv.tv_sec = static_cast<int32_t>(seconds);
    // Almost a full second is added to each record, so one at 40 s must read 40999; rounding up
    // would give 41000.
    entry.ut_tv.tv_usec = 999999;
    return std::string(reinterpret_cast<const char*>(&entry), sizeof entry);
}

int64_t Milliseconds(UtmpxUtils::TimePoint point) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(point.time_since_epoch()).count();
}

class UtmpxUtilsTest : public ::testing::Test {
protected:
    UtmpxUtils Make(const std::string& wtmp) const {
        return UtmpxUtils(platform::users::LoginRecords(m_folder.Write("wtmp", wtmp)));
    }
    zv::testing::TempFolder m_folder;
};

TEST_F(UtmpxUtilsTest, ConvertsToWholeMilliseconds) {
    EXPECT_EQ(Milliseconds(UtmpxUtils::ConvertToTimePoint({1, 999999})), 1999);
    // 999 microseconds are less than one millisecond, and 999 / 1000 drops to 0.
    EXPECT_EQ(Milliseconds(UtmpxUtils::ConvertToTimePoint({0, 999})), 0);
}

TEST_F(UtmpxUtilsTest, FindsTheLatestBootShutdownAndLogin) {
    // The shutdown is written as a RUN_LVL record named shutdown, as Linux keeps it, and must
    // still be found as a shutdown. Two boots and two logins of alice check that the later one
    // wins.
    auto utmpx = Make(Record(BOOT_TIME, "reboot", "~", 10) + Record(USER_PROCESS, "alice", "tty1", 20) +
                      Record(RUN_LVL, "shutdown", "~~", 30) + Record(BOOT_TIME, "reboot", "~", 40) +
                      Record(USER_PROCESS, "alice", ":0", 50) + Record(USER_PROCESS, "bob", "pts/1", 60));
    EXPECT_EQ(Milliseconds(utmpx.GetBootTime()), 40999);
    EXPECT_EQ(Milliseconds(utmpx.GetShutdownTime()), 30999);
    EXPECT_EQ(Milliseconds(utmpx.GetLoginTime("alice")), 50999);
    EXPECT_EQ(Milliseconds(utmpx.GetLoginTime("root")), 40999);
    EXPECT_EQ(Milliseconds(utmpx.GetLoginTime("bob")), 0) << "not a console login";
}

TEST_F(UtmpxUtilsTest, AnEmptyHistoryHasOnlyDefaults) {
    auto utmpx = Make("");
    EXPECT_EQ(Milliseconds(utmpx.GetBootTime()), 0);
    EXPECT_EQ(Milliseconds(utmpx.GetShutdownTime()), 0);
    // root is put in before the scan, so it is listed even without a boot record.
    EXPECT_EQ(utmpx.GetLoginUsers(), (std::vector<sarvik::PlatformString>{"root"}));
}

TEST_F(UtmpxUtilsTest, LoginUsersAreTheConsoleUsersOfThisBootStillLoggedIn) {
    // The boot at 2 cuts off the login of before. The logout at 5 names no user, yet it must
    // remove carol, whose login was on the same tty2. alice has two open console logins and is
    // listed once for each, while remote on pts/0 is not at the console.
    auto utmpx = Make(Record(USER_PROCESS, "before", "tty1", 1) + Record(BOOT_TIME, "reboot", "~", 2) +
                      Record(USER_PROCESS, "alice", "tty1", 3) + Record(USER_PROCESS, "carol", "tty2", 4) +
                      Record(DEAD_PROCESS, "", "tty2", 5) + Record(USER_PROCESS, "alice", ":0", 6) +
                      Record(USER_PROCESS, "remote", "pts/0", 7));
    EXPECT_EQ(utmpx.GetLoginUsers(), (std::vector<sarvik::PlatformString>{"root", "alice", "alice"}));
}

TEST_F(UtmpxUtilsTest, NobodyLoggedInSinceBootIsJustRoot) {
    // The login at 1 is older than the boot at 2, so the backward scan ends before reaching it.
    auto utmpx = Make(Record(USER_PROCESS, "alice", "tty1", 1) + Record(BOOT_TIME, "reboot", "~", 2));
    EXPECT_EQ(utmpx.GetLoginUsers(), (std::vector<sarvik::PlatformString>{"root"}));
}

}  // namespace
}  // namespace telemetry::macos
