/*
 * Checks how mount table text becomes file system records and how a record is cut down to the
 * fixed-size form. Most tests write a mountinfo text into a temporary folder, hand its path to the
 * table and compare the records that come out. Mount points that are to be measured must exist as
 * real folders, so the tests create them before the table is read. Two tests depend on the running
 * machine: one reads its own mount table, the other asks about the volume at "/".
 */
#include "platform/mounts/MountTable.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include "platform/mounts/VolumeAttributes.h"
#include "testing/TempFolder.h"

namespace {

using platform::mounts::FileSystemRecord;
using platform::mounts::MountTable;

// Builds one mountinfo line: id, parent (here 1), device, root inside the file system, mount
// point, options, optional fields, a lone dash, then type, source and super options. An empty
// `optional` leaves two spaces before the dash, so the reader also meets a line without optional
// fields.
std::string Line(int id, const std::string& device, const std::string& root, const std::string& point,
                 const std::string& type, const std::string& source, const std::string& optional = "shared:1") {
    return std::to_string(id) + " 1 " + device + " " + root + " " + point + " rw,relatime " + optional + " - " + type +
           " " + source + " rw\n";
}

// Joins type and source as "ext4 /dev/sda1", so one vector comparison checks both texts, the
// number of records and their order.
std::vector<std::string> Types(const std::vector<FileSystemRecord>& records) {
    std::vector<std::string> types;
    for (const auto& record : records)
        types.push_back(record.f_fstypename + " " + record.f_mntfromname);
    return types;
}

TEST(MountTable, BindMountsReadAsNullfsWhateverTheirOrder) {
    zv::testing::TempFolder folder;
    const std::string a = (folder / "a").string();
    const std::string b = (folder / "b").string();
    const std::string c = (folder / "c").string();
    folder.Write("a/.keep", "");
    folder.Write("b/.keep", "");
    folder.Write("c/.keep", "");
    // The bind of a sub-folder comes first; the whole file system second; another device third.
    const auto info = folder.Write("mountinfo", Line(30, "8:1", "/srv/data", a, "ext4", "/dev/sda1") +
                                                    Line(31, "8:1", "/", b, "ext4", "/dev/sda1", "") +
                                                    Line(32, "0:5", "/", c, "devtmpfs", "udev", "master:2 shared:3"));
    const auto records = MountTable(info).fileSystems();
    EXPECT_EQ(Types(records), (std::vector<std::string>{"nullfs /dev/sda1", "ext4 /dev/sda1", "devfs udev"}));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].f_mntonname, b);

    struct statvfs stats {};
    ASSERT_EQ(statvfs(b.c_str(), &stats), 0);
    EXPECT_EQ(records[1].f_blocks, stats.f_blocks);
    // statvfs counts f_blocks in units of f_frsize, not of its own f_bsize, so the record's block
    // size has to be the fragment size for blocks times size to give bytes.
    EXPECT_EQ(records[1].f_bsize, stats.f_frsize);
    // Free space can change between the two measurements, so it is only bounded, not compared for
    // equality.
    EXPECT_LE(records[1].f_bfree, records[1].f_blocks);
}

TEST(MountTable, EscapedPathsAreDecodedAndUnmeasurableMountsLeftOut) {
    zv::testing::TempFolder folder;
    folder.Write("with space/.keep", "");
    // The table text carries the four characters \040, octal for 32, a space, while the folder on
    // disk has a real space. The mount can be measured only if the path is decoded first.
    const std::string spaced = (folder / "with\\040space").string();
    const auto info =
        folder.Write("mountinfo", Line(30, "8:2", "/", spaced, "ext4", "/dev/sdb\\0401") +
                                      Line(31, "8:3", "/", (folder / "gone").string(), "ext4", "/dev/sdc") +
                                      "not a mountinfo line\n" + "40 1 8:4 / /x rw shared:1\n");
    // Three of the four lines must vanish without spoiling the first: a mount point that does not
    // exist, free text, and a line that ends before the dash and the type.
    const auto records = MountTable(info).fileSystems();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].f_mntonname, (folder / "with space").string());
    EXPECT_EQ(records[0].f_mntfromname, "/dev/sdb 1");
}

TEST(MountTable, AMapperSourceIsNamedByItsKernelDeviceAndABtrfsSubvolumeIsItsFileSystem) {
    zv::testing::TempFolder folder;
    folder.Write("root/.keep", "");
    folder.Write("home/.keep", "");
    folder.Write("sys/block/dm-0/dm/name", "vg0-root\n");
    const std::string root = (folder / "root").string();
    const std::string home = (folder / "home").string();
    const auto info =
        folder.Write("mountinfo", Line(30, "253:0", "/", root, "ext4", "/dev/mapper/vg0-root") + "31 1 0:32 /@home " +
                                      home + " rw - btrfs /dev/sdb2 rw,subvolid=257,subvol=/@home\n");
    // "vg0-root" in dm-0/dm/name equals the last part of /dev/mapper/vg0-root, which gives
    // /dev/dm-0. The second mount has root /@home, yet it stays btrfs because its subvol option
    // names that same root.
    const auto records = MountTable(info, folder / "sys/block").fileSystems();
    EXPECT_EQ(Types(records), (std::vector<std::string>{"ext4 /dev/dm-0", "btrfs /dev/sdb2"}));
}

TEST(MountTable, TheFixedSizeRecordKeepsTheFiguresAndCutsLongTexts) {
    FileSystemRecord record;
    record.f_fstypename = "averyveryverylongtypename";
    record.f_mntfromname = "/dev/sda1";
    record.f_mntonname = std::string(2000, 'x');
    record.f_blocks = 1000;
    record.f_bfree = 250;
    record.f_bavail = 200;
    record.f_bsize = 4096;
    const platform::mounts::statfs fixed = platform::mounts::statfsRecord(record);
    // Of 25 characters 15 remain, and of the 2000 below 1023. Reading them back as C strings also
    // shows that a cut text still ends in a terminator.
    EXPECT_EQ(std::string(fixed.f_fstypename), "averyveryverylo");
    EXPECT_EQ(std::string(fixed.f_mntfromname), "/dev/sda1");
    EXPECT_EQ(std::string(fixed.f_mntonname), std::string(1023, 'x'));
    EXPECT_EQ(fixed.f_blocks, 1000u);
    EXPECT_EQ(fixed.f_bfree, 250u);
    EXPECT_EQ(fixed.f_bavail, 200u);
    EXPECT_EQ(fixed.f_bsize, 4096u);
}

TEST(MountTable, AnUnreadableTableIsEmpty) {
    zv::testing::TempFolder folder;
    EXPECT_TRUE(MountTable(folder / "absent").fileSystems().empty());
}

TEST(MountTable, TheMachinesOwnTableListsTheRoot) {
    bool root = false;
    for (const auto& record : MountTable().fileSystems())
        root = root || record.f_mntonname == "/";
    EXPECT_TRUE(root);
}

TEST(VolumeAttributes, SpaceUsedIsUnsupported) {
    // A value other than zero shows that the failing call leaves the output untouched.
    std::uint64_t used = 7;
    EXPECT_EQ(platform::mounts::volumeSpaceUsed("/", used), std::errc::not_supported);
    EXPECT_EQ(used, 7u);
}

}  // namespace
