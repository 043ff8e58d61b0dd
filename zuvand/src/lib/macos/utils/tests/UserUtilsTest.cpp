/*
 * Runs UserUtils over an account file and a login file written into a temporary folder, except for
 * the lookups by id and name, which the machine's own user database answers. Make() writes both
 * files and builds an object on them, and UtmpEntry supplies the raw bytes of a login record.
 */
#include "src/lib/macos/utils/UserUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstring>

#include "testing/TempFolder.h"

namespace telemetry::macos {
namespace {

using platform::users::AccountDatabase;
using platform::users::LoginRecords;

std::string UtmpEntry(const char* user, const char* line, pid_t pid) {
    // Zeroed first, so the fields not set below have a defined value when the whole struct is
    // copied out as bytes.
    utmpx entry{};
    entry.ut_type = USER_PROCESS;
    entry.ut_pid = pid;
    std::strncpy(entry.ut_user, user, sizeof entry.ut_user);
    std::strncpy(entry.ut_line, line, sizeof entry.ut_line);
    return std::string(reinterpret_cast<const char*>(&entry), sizeof entry);
}

class UserUtilsTest : public ::testing::Test {
protected:
    UserUtils Make(const std::string& utmp = "") const {
        const auto passwd = m_folder.Write("passwd",
                                           "root:x:0:0:root:/root:/bin/bash\n"
                                           "alice:x:1000:1000:Alice Example,,,:/home/alice:/bin/bash\n"
                                           "bob:x:1001:1001::/home/bob:/bin/sh\n");
        // login.defs is named but not written in this folder, so the account list has to come out
        // right without it.
        return UserUtils(AccountDatabase(passwd, m_folder.path() / "login.defs"),
                         LoginRecords(m_folder.Write("utmp", utmp)));
    }

    zv::testing::TempFolder m_folder;
};

TEST_F(UserUtilsTest, ListsTheFullNamesOfLocalUserAccounts) {
    // root is left out, the field "Alice Example,,," is cut at its first comma, and bob, whose
    // field is empty, is listed by his account name.
    EXPECT_EQ(Make().ListConsoleUsers(), (std::vector<sarvik::PlatformString>{"Alice Example", "bob"}));
}

TEST_F(UserUtilsTest, LooksUpAccountsOfTheSystemDatabase) {
    auto users = Make();
    EXPECT_EQ(users.GetUserName(0), "root");
    // An id above the signed 32-bit range, expected to belong to no account.
    EXPECT_EQ(users.GetUserName(3999999999u), "");
    EXPECT_EQ(users.GetUserID("root").value(), 0u);
    const auto missing = users.GetUserID("no-such-account-here");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), TlmStatus::Unexpected);
}

TEST_F(UserUtilsTest, ConsoleUserIsEmptyAtTheLoginWindow) {
    EXPECT_EQ(Make(UtmpEntry("alice", ":0", getpid())).ConsoleUserName(), "alice");
    EXPECT_EQ(Make(UtmpEntry("loginwindow", "console", getpid())).ConsoleUserName(), "");
    // pts/0 is a pseudo-terminal and does not count as the console, unlike the display :0 in the
    // first check.
    EXPECT_EQ(Make(UtmpEntry("remote", "pts/0", getpid())).ConsoleUserName(), "");
    EXPECT_EQ(Make().ConsoleUserName(), "");
}

}  // namespace
}  // namespace telemetry::macos
