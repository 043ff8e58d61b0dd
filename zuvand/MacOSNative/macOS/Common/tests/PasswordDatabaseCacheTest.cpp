#include "MacOSNative/macOS/Common/PasswordDatabaseCache.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "testing/Files.h"
#include "testing/RunInChild.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

TEST(PasswordDatabaseCache, NamesComeFromThePasswordDatabase) {
    PasswordDatabaseCache names;
    EXPECT_EQ(names.nameOf(0), "root");
    EXPECT_EQ(names.nameOf(0), "root");
    EXPECT_EQ(names.nameOf(4000000000u), std::nullopt);
    EXPECT_EQ(PasswordDatabaseCache::shared().nameOf(0), "root");
}

// The database reads the machine's own password file; the child gets a mount namespace of its own
// in which the test's file lies over it, so the test can change the file without touching the
// machine.
TEST(PasswordDatabaseCache, AChangedPasswordFileIsAskedAgain) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a mount namespace of its own needs root";
    }
    zv::testing::TempFolder folder;
    const auto passwd = folder.Write("passwd", "root:x:0:0:root:/root:/bin/sh\nzvfirst:x:4242:4242::/:/bin/sh\n");
    const auto outcome = zv::testing::RunCheckedInChild([&] {
        ASSERT_EQ(unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr), 0);
        PasswordDatabaseCache names;
        EXPECT_EQ(names.nameOf(4242), "zvfirst");
        EXPECT_EQ(names.nameOf(4343), std::nullopt);
        // In place, as the mount holds the file's inode.
        zv::testing::WriteFile(passwd,
                               "root:x:0:0:root:/root:/bin/sh\nzvsecond:x:4242:4242::/:/bin/sh\n"
                               "zvthird:x:4343:4343::/:/bin/sh\n");
        EXPECT_EQ(names.nameOf(4242), "zvsecond");
        EXPECT_EQ(names.nameOf(4343), "zvthird");
    });
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

}  // namespace
}  // namespace macosnative
