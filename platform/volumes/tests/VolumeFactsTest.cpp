// Volume facts from a mount table text, the running system's own table, and a folder of block
// devices made in a temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/volumes/VolumeFacts.h"
#include "testing/TempFolder.h"

namespace {

TEST(VolumeFacts, NetworkKindsAreNotLocal) {
    EXPECT_FALSE(platform::volumes::isLocalFileSystemMagic(0x6969));
    EXPECT_FALSE(platform::volumes::isLocalFileSystemMagic(0xff534d42));
    EXPECT_TRUE(platform::volumes::isLocalFileSystemMagic(0xef53));
    // Differs from the listed 0x01021997 in its last digit alone, so this holds the match to the
    // whole number.
    EXPECT_TRUE(platform::volumes::isLocalFileSystemMagic(0x01021994));
}

TEST(VolumeFacts, TheNewestMountOfTheDeviceNamesTheSource) {
    // Device 8:1 stands on two lines with different sources, which shows which of them wins. The
    // last line lacks the fields of an entry and must not spoil the others.
    const std::string table =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "23 22 0:21 / /proc rw - proc proc rw\n"
        "40 22 8:1 /sub /bind rw master:2 shared:3 - ext4 /dev/sda1-again rw\n"
        "broken line\n";
    EXPECT_EQ(platform::volumes::mountSourceIn(table, makedev(8, 1)), "/dev/sda1-again");
    EXPECT_EQ(platform::volumes::mountSourceIn(table, makedev(0, 21)), "proc");
    EXPECT_EQ(platform::volumes::mountSourceIn(table, makedev(9, 9)), "");
}

TEST(VolumeFacts, TheRunningSystemsRootHasASource) {
    struct stat info;
    ASSERT_EQ(stat("/", &info), 0);
    std::error_code ec;
    // The root's device number from stat has to turn up in the live mount table under the same
    // major and minor.
    EXPECT_FALSE(platform::volumes::mountSource(info.st_dev, ec).empty());
    EXPECT_FALSE(ec);
    // ec was clear just before, so the error checked next comes from this call: the table is
    // readable but has no such device.
    EXPECT_EQ(platform::volumes::mountSource(makedev(4095, 4095), ec), "");
    EXPECT_TRUE(ec);
}

TEST(VolumeFacts, OnlyALoopDeviceWithABackingFileIsFileBacked) {
    zv::testing::TempFolder block;
    block.Write("loop3/loop/backing_file", "/images/disk.img\n");
    // The backing file exists but holds no line, so getline fails and the device does not count.
    block.Write("loop4/loop/backing_file", "");
    block.Write("sda/size", "100\n");
    const std::string sys = block.path().string();
    EXPECT_TRUE(platform::volumes::isFileBackedDevice("/dev/loop3", sys));
    EXPECT_FALSE(platform::volumes::isFileBackedDevice("/dev/loop4", sys));
    EXPECT_FALSE(platform::volumes::isFileBackedDevice("/dev/sda", sys));
    // Refused for the slash in "../loop3", before a path is built from it.
    EXPECT_FALSE(platform::volumes::isFileBackedDevice("/dev/../loop3", sys));
    EXPECT_FALSE(platform::volumes::isFileBackedDevice("tmpfs", sys));
    // Nothing is left after the prefix, so there is no device name to look up.
    EXPECT_FALSE(platform::volumes::isFileBackedDevice("/dev/", sys));
}

}  // namespace
