// Mount ids of real files in a temporary folder and of the kernel's own file systems: one
// mount's files share its id, a mount point answers the mount on it, a link answers for itself.
#include "platform/files/MountId.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "testing/TempFolder.h"
#include "testing/UniqueFd.h"

namespace {

namespace fs = std::filesystem;
using platform::files::mountId;

TEST(MountId, FilesOfOneMountShareItsIdAndAMountPointAnswersTheMountOnIt) {
    const zv::testing::TempFolder folder("/tmp");
    fs::create_directory(folder.path() / "inner");
    std::ofstream(folder.path() / "inner" / "file") << "x";
    fs::create_symlink("/proc/self", folder.path() / "link");
    const zv::testing::UniqueFd fd(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd);

    std::error_code ec;
    const std::uint64_t own = mountId(fd.get(), "", ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_NE(own, 0u);
    EXPECT_EQ(mountId(fd.get(), "inner/file", ec), own);
    EXPECT_EQ(mountId(AT_FDCWD, (folder.path() / "inner").c_str(), ec), own);
    EXPECT_EQ(mountId(fd.get(), "link", ec), own) << "the link itself, not the /proc it leads to";

    const std::uint64_t proc = mountId(AT_FDCWD, "/proc", ec);
    ASSERT_FALSE(ec);
    EXPECT_NE(proc, own);
    EXPECT_EQ(mountId(AT_FDCWD, "/proc/self", ec), proc) << "a link inside the mount";
    const zv::testing::UniqueFd root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(mountId(root.get(), "proc", ec), proc) << "the mount point answers the mount on it";
    EXPECT_NE(mountId(root.get(), "", ec), proc);
}

TEST(MountId, AMissingNameAnswersItsError) {
    std::error_code ec;
    EXPECT_EQ(mountId(AT_FDCWD, "/nonexistent/zv-mount-id", ec), 0u);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    EXPECT_EQ(mountId(-1, "", ec), 0u);
    EXPECT_EQ(ec, std::errc::bad_file_descriptor);
}

}  // namespace
