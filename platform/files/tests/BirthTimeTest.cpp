// Birth times of real files and links in a temporary folder. A file system that keeps no birth
// time skips the cases that need one, after checking that it says so.
#include "platform/files/BirthTime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform::files::birthTime;

// Whole seconds, to compare directly with birthTime, which drops the fraction as well.
std::int64_t SecondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class BirthTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array and
        // is copied into m_folder only afterwards.
        char pattern[] = "/tmp/zv-birth-time-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
        m_folderFd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(m_folderFd, 0);
    }
    void TearDown() override {
        // TearDown runs even when an assertion in SetUp failed, in which case the descriptor may
        // still be -1.
        if (m_folderFd >= 0)
            ::close(m_folderFd);
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
    fs::path MakeFile(const std::string& name) {
        const fs::path path = m_folder / name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete when the path is returned.
        std::ofstream(path) << "x";
        return path;
    }
    // False (and the case skipped by the caller) when the folder's file system keeps no birth time.
    bool KeepsBirthTimes() {
        // Probing a file that surely exists keeps a missing name from being taken for missing
        // support. Any error other than operation_not_supported is recorded as a test failure, and
        // the caller still skips.
        MakeFile("probe");
        std::error_code ec;
        birthTime(m_folderFd, "probe", 0, ec);
        if (ec) {
            EXPECT_EQ(ec, std::errc::operation_not_supported) << ec.message();
        }
        return !ec;
    }

    fs::path m_folder;
    int m_folderFd = -1;
};

TEST_F(BirthTimeTest, ANewFileWasBornNow) {
    if (!KeepsBirthTimes())
        GTEST_SKIP() << "the file system of /tmp keeps no birth time";
    // The two clock readings bracket the creation: with before = 100 and after = 101, a birth time
    // from 99 to 101 passes.
    const std::int64_t before = SecondsNow();
    const fs::path path = MakeFile("new");
    const std::int64_t after = SecondsNow();
    std::error_code ec;
    const std::int64_t born = birthTime(AT_FDCWD, path.c_str(), 0, ec);
    ASSERT_FALSE(ec) << ec.message();
    // The file system's clock may run a tick behind the wall clock.
    EXPECT_GE(born, before - 1);
    EXPECT_LE(born, after);
}

TEST_F(BirthTimeTest, ANameInAnOpenedFolderAnswersAsItsPathDoes) {
    if (!KeepsBirthTimes())
        GTEST_SKIP() << "the file system of /tmp keeps no birth time";
    const fs::path path = MakeFile("inside");
    std::error_code ec;
    const std::int64_t byPath = birthTime(AT_FDCWD, path.c_str(), 0, ec);
    ASSERT_FALSE(ec);
    // "inside" is not a link, so AT_SYMLINK_NOFOLLOW changes nothing and only the way of naming
    // the file differs.
    EXPECT_EQ(birthTime(m_folderFd, "inside", AT_SYMLINK_NOFOLLOW, ec), byPath);
    EXPECT_FALSE(ec);
}

TEST_F(BirthTimeTest, ChangingAFileKeepsItsBirthTime) {
    if (!KeepsBirthTimes())
        GTEST_SKIP() << "the file system of /tmp keeps no birth time";
    const fs::path path = MakeFile("changed");
    std::error_code ec;
    const std::int64_t born = birthTime(m_folderFd, "changed", 0, ec);
    ASSERT_FALSE(ec);
    std::ofstream(path, std::ios::app) << "more";
    // Access and modification times both move back to second 1000000000. An answer taken from
    // either of them would no longer equal born.
    const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(m_folderFd, "changed", longAgo, 0), 0);
    EXPECT_EQ(birthTime(m_folderFd, "changed", 0, ec), born);
    EXPECT_FALSE(ec);
}

TEST_F(BirthTimeTest, ALinkIsFollowedUnlessAskedNotTo) {
    if (!KeepsBirthTimes())
        GTEST_SKIP() << "the file system of /tmp keeps no birth time";
    // The target does not exist, so one link separates the two modes: following it fails with
    // ENOENT, while asking about the link itself succeeds.
    fs::create_symlink(m_folder / "nowhere", m_folder / "dangling");
    std::error_code ec;
    EXPECT_EQ(birthTime(m_folderFd, "dangling", 0, ec), 0);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    EXPECT_GT(birthTime(m_folderFd, "dangling", AT_SYMLINK_NOFOLLOW, ec), 0);
    EXPECT_FALSE(ec) << ec.message();
}

TEST_F(BirthTimeTest, AMissingFileOrABadFolderFailsLikeTheSystemCall) {
    std::error_code ec;
    EXPECT_EQ(birthTime(m_folderFd, "missing", 0, ec), 0);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    // A relative name needs a valid folder descriptor, so -1 gives EBADF before the name is looked
    // up. No skip is needed here, because both calls fail before support for birth times matters.
    EXPECT_EQ(birthTime(-1, "missing", 0, ec), 0);
    EXPECT_EQ(ec, std::errc::bad_file_descriptor);
}

}  // namespace
