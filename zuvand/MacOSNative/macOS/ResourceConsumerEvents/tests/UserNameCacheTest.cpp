// The names of user ids against a password database of the test's own, as root in a mount
// namespace of the test's own: the test's file is mounted over /etc/passwd.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <string>

#include "MacOSNative/macOS/ResourceConsumerEvents/UserNameCache.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

// An account whose entry is larger than any first buffer (a long comment field, as a directory
// service may give) had no name: the lookup's fixed 16 KiB answered ERANGE and was not retried.
TEST(UserNameCache, AnEntryOfAnySizeHasItsName) {
    zv::testing::TempFolder folder;
    const auto passwd = folder.Write("passwd",
                                     "root:x:0:0:root:/root:/bin/sh\nsmall:x:4241:4241::/home/small:/bin/sh\n"
                                     "large:x:4242:4242:" +
                                         std::string(40000, 'c') + ":/home/large:/bin/sh\n");
    ASSERT_EQ(::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr), 0);
    UserNameCache names;
    EXPECT_EQ(names.nameOf(4241), "small");
    EXPECT_EQ(names.nameOf(4242), "large");
    EXPECT_EQ(names.nameOf(4243), std::nullopt);
    ::umount("/etc/passwd");
}

}  // namespace
}  // namespace macosnative
