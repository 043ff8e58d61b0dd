/*
 * Runs the open-file controls against real files in temporary folders and against /proc, checking
 * both results and errno. Each test opens its own descriptors, so no lock or allocation carries
 * over to another test.
 */
#include "platform/fileio/FileControls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "testing/TempFolder.h"

namespace {

using platform::fileio::fileSystemTypeName;
using platform::fileio::fileSystemTypeNameOfMagic;

TEST(FileControlsTest, AnExclusiveLockKeepsASecondOpenOut) {
    zv::testing::TempFolder folder;
    auto path = folder.Write("locked", "x");
    int first = open(path.c_str(), O_RDWR | O_CLOEXEC);
    // A flock lock belongs to the open file, so a second open conflicts even within one process; a
    // dup of the first would share its lock.
    int second = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);

    EXPECT_EQ(platform::fileio::lockExclusive(first, false), 0);
    errno = 0;
    EXPECT_EQ(platform::fileio::lockExclusive(second, false), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(first);
    EXPECT_EQ(platform::fileio::lockExclusive(second, false), 0);
    close(second);
}

TEST(FileControlsTest, PreallocationGrowsTheAllocationButNotTheSize) {
    zv::testing::TempFolder folder;
    auto path = folder.Write("grown", "abc");
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat before;
    ASSERT_EQ(fstat(fd, &before), 0);

    // Not every file system supports fallocate, so a refusal skips the test instead of failing it.
    if (platform::fileio::preallocateAtEnd(fd, 1 << 20) != 0) {
        close(fd);
        GTEST_SKIP() << "the temporary folder's file system does not preallocate";
    }
    struct stat after;
    ASSERT_EQ(fstat(fd, &after), 0);
    EXPECT_EQ(after.st_size, 3);
    // If "abc" occupies 8 blocks, 4096 bytes are allocated, and the new total must reach at least
    // 4096 + 1048576 = 1052672.
    EXPECT_GE(after.st_blocks * 512, before.st_blocks * 512 + (1 << 20));
    close(fd);
}

TEST(FileControlsTest, NamesFileSystemKinds) {
    EXPECT_EQ(fileSystemTypeNameOfMagic(0x4d44), "msdos");
    EXPECT_EQ(fileSystemTypeNameOfMagic(0x00011954), "ufs");
    EXPECT_EQ(fileSystemTypeNameOfMagic(0xef53), "ext4");
    EXPECT_EQ(fileSystemTypeNameOfMagic(0x12345678), "unknown");

    int proc = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(proc, 0);
    EXPECT_EQ(fileSystemTypeName(proc), "proc");
    close(proc);
    errno = 0;
    EXPECT_EQ(fileSystemTypeName(-1), "");
    EXPECT_EQ(errno, EBADF);
}

TEST(FileControlsTest, TheCacheHintAcceptsAnOpenFileAndRefusesABadDescriptor) {
    zv::testing::TempFolder folder;
    auto path = folder.Write("data", "abc");
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::fileio::setNoCache(fd, true), 0);
    // Switching the hint off returns 0 before the descriptor is used, so only the "on" call can
    // report a bad one.
    EXPECT_EQ(platform::fileio::setNoCache(fd, false), 0);
    close(fd);
    EXPECT_EQ(platform::fileio::setNoCache(-1, true), -1);
}

}  // namespace
