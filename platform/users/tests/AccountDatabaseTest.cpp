/*
 * Checks which accounts of a password file count as people's, and the full name each gets. Each
 * test writes its own files to a temporary folder, so the machine's real accounts play no part.
 */
#include "platform/users/AccountDatabase.h"

#include <gtest/gtest.h>

#include "testing/TempFolder.h"

namespace platform::users {
namespace {

constexpr const char* kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
    "alice:x:1000:1000:Alice Example,,,:/home/alice:/bin/bash\n"
    "bob:x:1001:1001::/home/bob:/bin/sh\n"
    "carol:x:2500:2500:Carol:/home/carol:/bin/sh\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";

// Keeps the order the database returns, so comparisons also check that order.
std::vector<std::string> FullNames(const std::vector<Account>& accounts) {
    std::vector<std::string> names;
    for (const auto& account : accounts) {
        names.push_back(account.fullName);
    }
    return names;
}

TEST(AccountDatabase, ListsPeoplesAccountsByTheDefaultRange) {
    zv::testing::TempFolder folder;
    // The settings file is never written, so the default range applies.
    const AccountDatabase database(folder.Write("passwd", kPasswd), folder.path() / "no-login.defs");
    const auto accounts = database.localUserAccounts();
    // Alice's name ends at the first comma, and bob, whose name field is empty, goes by his login.
    // Ids 0, 1 and 65534 are left out.
    EXPECT_EQ(FullNames(accounts), (std::vector<std::string>{"Alice Example", "bob", "Carol"}));
    ASSERT_EQ(accounts.size(), 3u);
    EXPECT_EQ(accounts[0].name, "alice");
    EXPECT_EQ(accounts[0].uid, 1000u);
}

TEST(AccountDatabase, FollowsTheRangeOfLoginDefs) {
    zv::testing::TempFolder folder;
    // The commented-out minimum must not count, nor GID_MIN. The range 1001 to 2000 drops alice
    // (1000) and carol (2500) and keeps bob (1001).
    const auto defs = folder.Write("login.defs",
                                   "# UID_MIN 1\n"
                                   "UID_MIN\t\t 1001\n"
                                   "UID_MAX   2000   # people only\n"
                                   "GID_MIN 5\n");
    const AccountDatabase database(folder.Write("passwd", kPasswd), defs);
    EXPECT_EQ(FullNames(database.localUserAccounts()), (std::vector<std::string>{"bob"}));
}

TEST(AccountDatabase, AMissingPasswordFileHasNoAccounts) {
    zv::testing::TempFolder folder;
    EXPECT_TRUE(AccountDatabase(folder.path() / "missing").localUserAccounts().empty());
}

}  // namespace
}  // namespace platform::users
