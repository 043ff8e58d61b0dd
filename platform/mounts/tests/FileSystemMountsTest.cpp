// Which mounts show their file system whole, and the kernel's names of device-mapper sources,
// over prepared mountinfo lines and a folder of block devices.
#include "platform/mounts/FileSystemMounts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/TempFolder.h"
#include "testing/TestName.h"

namespace platform::mounts {
namespace {

// lines are mountinfo lines in table order, and whole holds the expected flag for each, at the
// same index.
struct TableCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<bool> whole;
};

// Lets a failing case print its name instead of the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const TableCase& c) {
    return out << c.name;
}

class ShowsWholeFileSystemTest : public ::testing::TestWithParam<TableCase> {};

// The lines pass through the real parser, so each needs the full mountinfo layout, with the type,
// source and options after the lone dash.
TEST_P(ShowsWholeFileSystemTest, OneMountADeviceIsItsFileSystem) {
    std::string text;
    for (const auto& line : GetParam().lines) {
        text += line + "\n";
    }
    EXPECT_EQ(showsWholeFileSystem(procfs::parseMountInfo(text)), GetParam().whole);
}

// In the first case the roots are /srv/data, / and /: the second is the shortest, and the third
// equals it but comes later, hence false, true, false. In the btrfs cases a root counts from its
// subvolume, so /@ with subvol=/@ is whole while /@/var/lib is only a part, even when listed
// first. The ext4 case carries the same option to show that it counts for btrfs alone.
INSTANTIATE_TEST_SUITE_P(
    Tables, ShowsWholeFileSystemTest,
    ::testing::Values(TableCase{"a bind of a folder, before or after the file system",
                                {"30 1 8:1 /srv/data /a rw - ext4 /dev/sda1 rw", "31 1 8:1 / / rw - ext4 /dev/sda1 rw",
                                 "32 1 8:1 / /again rw - ext4 /dev/sda1 rw"},
                                {false, true, false}},
                      TableCase{"a btrfs root subvolume with a home subvolume and a bind below it",
                                {"30 1 0:32 /@ / rw - btrfs /dev/nvme0n1p2 rw,ssd,subvolid=256,subvol=/@",
                                 "31 30 0:32 /@home /home rw - btrfs /dev/nvme0n1p2 rw,ssd,subvolid=257,subvol=/@home",
                                 "32 30 0:32 /@/srv /srv rw - btrfs /dev/nvme0n1p2 rw,ssd,subvolid=256,subvol=/@"},
                                {true, false, false}},
                      TableCase{"a btrfs subvolume mounted alone",
                                {"30 1 0:32 /@ / rw - btrfs /dev/sda2 rw,subvolid=256,subvol=/@"},
                                {true}},
                      TableCase{"a btrfs bind below a subvolume before the subvolume",
                                {"30 1 0:32 /@/var/lib /x rw - btrfs /dev/sda2 rw,subvolid=256,subvol=/@",
                                 "31 1 0:32 /@ / rw - btrfs /dev/sda2 rw,subvolid=256,subvol=/@"},
                                {false, true}},
                      TableCase{
                          "a root named like a subvolume on another kind of file system",
                          {"30 1 8:1 / / rw - ext4 /dev/sda1 rw", "31 1 8:1 /@ /x rw - ext4 /dev/sda1 rw,subvol=/@"},
                          {true, false}}),
    [](const auto& info) { return zv::testing::TestName(info.param.name); });

TEST(kernelDeviceName, AMapperNameReadsAsItsKernelBlockDevice) {
    zv::testing::TempFolder sysBlock;
    // The name ends with a newline, as sysfs writes it, and must still match the source, which has
    // none.
    sysBlock.Write("dm-0/dm/name", "vg0-root\n");
    sysBlock.Write("dm-1/dm/name", "luks-5c7d\n");
    // A device without dm/name, which the search has to pass over.
    sysBlock.Write("sda/size", "100\n");
    EXPECT_EQ(kernelDeviceName("/dev/mapper/vg0-root", sysBlock.path()), "/dev/dm-0");
    EXPECT_EQ(kernelDeviceName("/dev/mapper/luks-5c7d", sysBlock.path()), "/dev/dm-1");
    // From here on nothing matches, so each source comes back unchanged: an unknown mapper name,
    // the bare prefix with no name after it, a plain partition and a source that is no device
    // path.
    EXPECT_EQ(kernelDeviceName("/dev/mapper/gone", sysBlock.path()), "/dev/mapper/gone");
    EXPECT_EQ(kernelDeviceName("/dev/mapper/", sysBlock.path()), "/dev/mapper/");
    EXPECT_EQ(kernelDeviceName("/dev/sda1", sysBlock.path()), "/dev/sda1");
    EXPECT_EQ(kernelDeviceName("tmpfs", sysBlock.path()), "tmpfs");
    // The name is known above, but the folder of block devices does not exist here; that too gives
    // the source back instead of failing.
    EXPECT_EQ(kernelDeviceName("/dev/mapper/vg0-root", sysBlock.path() / "absent"), "/dev/mapper/vg0-root");
}

}  // namespace
}  // namespace platform::mounts
