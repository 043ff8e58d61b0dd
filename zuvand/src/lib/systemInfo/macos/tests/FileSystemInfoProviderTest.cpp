/*
 * Checks which mounts FileSystemInfoProvider reports and how it counts used space. The first test
 * writes a mount table whose mount points are real folders, so the filter can be checked on
 * made-up types and sources while the sizes come from the disk below. The second feeds hand-made
 * records straight to GetUsedSpace, where the exact numbers are known.
 */
#include "src/lib/systemInfo/macos/FileSystemInfoProvider.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "testing/TempFolder.h"
#include "testing/TestName.h"

namespace {

using platform::mounts::MountTable;
using telemetry::macos::FileSystemInfoProvider;

// One line in the format of Linux's mountinfo: id, parent, device, root within the file system,
// mount point, options, a dash, type, source and the file system's options. Line(1, "8:1", "/",
// "/data", "ext4", "/dev/sda1") gives "1 1 8:1 / /data rw - ext4 /dev/sda1 rw".
std::string Line(int id, const std::string& device, const std::string& root, const std::string& point,
                 const std::string& type, const std::string& source) {
    return std::to_string(id) + " 1 " + device + " " + root + " " + point + " rw - " + type + " " + source + " rw\n";
}

TEST(FileSystemInfoProvider, LeavesOutDeviceAutomounterAndLoopbackMounts) {
    zv::testing::TempFolder folder;
    // The table holds no sizes, so every mount point has to exist for its size to be asked.
    for (const char* name : {"data", "dev", "auto", "bind", "home"})
        folder.Write(std::string(name) + "/.keep", "");
    const auto info =
        folder.Write("mountinfo", Line(1, "8:1", "/", (folder / "data").string(), "ext4", "/dev/sda1") +
                                      Line(2, "0:5", "/", (folder / "dev").string(), "devtmpfs", "udev") +
                                      Line(3, "0:6", "/", (folder / "auto").string(), "autofs", "systemd-1") +
                                      Line(4, "8:1", "/srv", (folder / "bind").string(), "ext4", "/dev/sda1") +
                                      Line(5, "8:2", "/", (folder / "home").string(), "apfs", "/dev/disk3s5"));
    const auto systems = FileSystemInfoProvider(MountTable(info)).GetFileSystemInfo();
    ASSERT_EQ(systems.size(), 2u);
    EXPECT_EQ(systems[0].typeName, "ext4");
    EXPECT_EQ(systems[0].devicePath, "/dev/sda1");
    EXPECT_EQ(systems[1].typeName, "apfs");
    EXPECT_EQ(systems[1].devicePath, "/dev/disk3s5");
    // The real size of the disk under the temporary folder is unknown here, so only its bounds are
    // checked.
    EXPECT_GT(systems[0].totalSize, 0u);
    EXPECT_LE(systems[0].usedSpace, systems[0].totalSize);
}

struct UsedCase {
    // GoogleTest finds this by argument type and prints it when a case fails, in place of the raw
    // bytes.
    friend void PrintTo(const UsedCase& c, std::ostream* out) {
        *out << c.blocks << " blocks, " << c.free << " free, " << c.blockSize << " bytes each";
    }
    std::uint64_t blocks;
    std::uint64_t free;
    std::uint32_t blockSize;
    std::uint64_t used;
};

class UsedSpace : public ::testing::TestWithParam<UsedCase> {};

// The volume attribute call is unsupported here, so the block counts always give the answer.
TEST_P(UsedSpace, FallsBackToTheBlockCounts) {
    platform::mounts::FileSystemRecord record;
    record.f_mntonname = "/";
    // Free and total are counts of blocks; the block size turns their difference into bytes.
    record.f_blocks = GetParam().blocks;
    record.f_bfree = GetParam().free;
    record.f_bsize = GetParam().blockSize;
    EXPECT_EQ(FileSystemInfoProvider::GetUsedSpace(record), GetParam().used);
}

// The first case is (1000 - 250) * 4096 = 3072000 bytes. With 20 blocks free of 10 the answer is
// 0, not an unsigned difference wrapped round to a huge number. The last is 2^40 * 2^12 = 2^52
// bytes, which needs 64-bit arithmetic throughout.
INSTANTIATE_TEST_SUITE_P(Counts, UsedSpace,
                         ::testing::Values(UsedCase{1000, 250, 4096, 750 * 4096ULL}, UsedCase{1000, 1000, 4096, 0},
                                           UsedCase{0, 0, 512, 0}, UsedCase{10, 20, 4096, 0},
                                           UsedCase{1ULL << 40, 0, 4096, (1ULL << 40) * 4096}),
                         [](const auto& info) {
                             // Built from the three inputs, as names within a suite must differ.
                             const UsedCase& c = info.param;
                             return zv::testing::TestName("blocks " + std::to_string(c.blocks) + " free " +
                                                          std::to_string(c.free) + " of " +
                                                          std::to_string(c.blockSize));
                         });

}  // namespace
