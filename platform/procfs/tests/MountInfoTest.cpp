// A prepared mountinfo file with escaped paths, optional fields and a cut last line; hostile
// lines one by one; and this machine's own table.
#include "platform/procfs/MountInfo.h"

#include <gtest/gtest.h>

namespace platform::procfs {
namespace {

// Entries are looked up by position, so the parser has to keep the order of the file. The size is
// asserted first because the indexes below go up to 5.
TEST(MountInfo, ReadsAPreparedTable) {
    std::error_code ec;
    const auto mounts = readMountInfo(ZV_FIXTURES "/proc/self/mountinfo", ec);
    ASSERT_TRUE(mounts) << ec.message();
    ASSERT_EQ(mounts->size(), 6u) << "the cut last line is left out";

    const MountInfoEntry& proc = (*mounts)[0];
    EXPECT_EQ(proc.mountId, 21u);
    EXPECT_EQ(proc.parentId, 27u);
    EXPECT_EQ(proc.major, 0u);
    EXPECT_EQ(proc.minor, 20u);
    EXPECT_EQ(proc.root, "/");
    EXPECT_EQ(proc.mountPoint, "/proc");
    EXPECT_EQ(proc.mountOptions, "rw,relatime");
    EXPECT_TRUE(proc.optionalFields.empty());
    EXPECT_EQ(proc.fileSystemType, "proc");
    EXPECT_EQ(proc.source, "proc");
    EXPECT_EQ(proc.superOptions, "rw");

    // A mount whose root is not "/" shows a folder inside its file system. The optional fields
    // vary in number and end at a lone "-", so three of them must not shift the type that follows.
    const MountInfoEntry& bind = (*mounts)[3];
    EXPECT_EQ(bind.major, 254u);
    EXPECT_EQ(bind.root, "/srv/data");
    EXPECT_EQ(bind.mountPoint, "/mnt/my data");
    EXPECT_EQ(bind.optionalFields, (std::vector<std::string>{"shared:1", "master:3", "propagate_from:2"}));
    EXPECT_EQ(bind.fileSystemType, "ext4");

    // Blanks separate fields and a line feed ends the entry, so the kernel writes these characters
    // as octal escapes. They can appear in the mount point and the source only through decoding,
    // done after the line was split.
    const MountInfoEntry& fuse = (*mounts)[4];
    EXPECT_EQ(fuse.mountPoint, "/media/tab\tand\nline");
    EXPECT_EQ(fuse.fileSystemType, "fuse.sshfs");
    EXPECT_EQ(fuse.source, "user@host:/home/a b");
    EXPECT_EQ(fuse.superOptions, "rw,user_id=1000");

    const MountInfoEntry& backslash = (*mounts)[5];
    EXPECT_EQ(backslash.mountPoint, "/back\\slash");
    EXPECT_EQ(backslash.source, "tmp\\fs");
    EXPECT_EQ(backslash.optionalFields, (std::vector<std::string>{"unbindable"}));
}

// Each line lacks one part or has a malformed one, and a single such fault refuses the whole line
// rather than giving an entry with gaps. In the line without per-mount options the "-" stands
// where they belong, so it can't be taken for a value.
TEST(MountInfo, LinesWithoutAFieldAreRefused) {
    for (const char* line : {
             "",
             "not a mountinfo line",
             "36 35 98:0 /mnt1 /mnt/parent rw",                   // cut before the separator
             "36 35 98:0 /mnt1 /mnt/parent rw master:1",          // still no separator
             "36 35 98:0 /mnt1 /mnt/parent rw - ext3",            // cut after the type
             "36 35 98:0 /mnt1 /mnt/parent rw - ext3 /dev/root",  // cut before the super options
             "36 35 98:0 /mnt1 /mnt/parent - ext3 /dev/root rw",  // no per-mount options
             "x 35 98:0 / /mnt rw - ext3 /dev/root rw",           // an id that is no number
             "36 -1 98:0 / /mnt rw - ext3 /dev/root rw",
             "36 35 98 / /mnt rw - ext3 /dev/root rw",  // a device without its minor
             "36 35 98:x / /mnt rw - ext3 /dev/root rw",
             "36 35 :0 / /mnt rw - ext3 /dev/root rw",
         }) {
        EXPECT_FALSE(parseMountInfoLine(line)) << line;
    }
    // The counterpart to the refusals: the same shape with nothing missing is accepted, also with
    // its line end still attached.
    EXPECT_TRUE(parseMountInfoLine("36 35 98:0 / /mnt rw - ext3 /dev/root rw\n"));
}

// An escape is a backslash and exactly three octal digits with a value of at most 255; anything
// else stays as written. \777 would be 511, and \089 has digits that are not octal.
TEST(MountInfo, EscapesAreDecodedOnlyWhereTheKernelWritesThem) {
    struct Case {
        const char* field;
        const char* decoded;
    };
    // Decoding is a single pass. In \134040 the first four characters become a backslash and the
    // 040 behind it stays plain text; a second pass would wrongly turn the result into a blank.
    const Case cases[] = {
        {R"(/mnt/a\040b)", "/mnt/a b"},
        {R"(\040lead)", " lead"},
        {R"(trail\040)", "trail "},
        {R"(\134040)", "\\040"},  // an escaped backslash before digits stays a backslash
        {R"(\134\134)", "\\\\"},
        {R"(a\04)", "a\\04"},  // cut escape
        {R"(a\0)", "a\\0"},
        {R"(a\)", "a\\"},
        {R"(a\x41)", "a\\x41"},
        {R"(a\777)", "a\\777"},  // beyond a byte
        {R"(a\089)", "a\\089"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeMountInfoField(c.field), c.decoded) << c.field;
    }
}

TEST(MountInfo, AVeryLongLineIsReadWhole) {
    std::string point = "/mnt";
    // Each round adds 15 characters, of which 4 are the escape for one blank, so the decoded piece
    // has 12.
    while (point.size() < 70000) {
        point += "/deep\\040folder";
    }
    std::string optional;
    for (int group = 1; group <= 500; ++group) {
        optional += " shared:" + std::to_string(group);
    }
    // The second entry shows that the long line before it ended where it should.
    const std::string text =
        "1 0 8:1 / " + point + " rw" + optional + " - ext4 /dev/sda1 rw\n2 1 8:2 / /b rw - ext4 b rw";
    const auto mounts = parseMountInfo(text);
    ASSERT_EQ(mounts.size(), 2u) << "a last line without its line end counts";
    EXPECT_EQ(mounts[0].mountPoint.find('\\'), std::string::npos);
    // Each piece shrinks by 3 characters, and (size - 4) / 15 is the number of pieces behind
    // "/mnt". Here 4667 pieces make 70009 characters, which decode to 70009 - 14001 = 56008.
    EXPECT_EQ(mounts[0].mountPoint.size(), point.size() - 3 * (point.size() - 4) / 15);
    EXPECT_EQ(mounts[0].optionalFields.size(), 500u);
    EXPECT_EQ(mounts[0].source, "/dev/sda1");
    EXPECT_EQ(mounts[1].mountPoint, "/b");
}

// A table that can't be read is absent with a reason, which keeps it apart from a table that was
// read and has no entries.
TEST(MountInfo, AnUnreadableTableIsAnError) {
    std::error_code ec;
    EXPECT_FALSE(readMountInfo(ZV_FIXTURES "/absent", ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

TEST(MountInfo, ThisMachinesTableHasARoot) {
    std::error_code ec;
    const auto mounts = readMountInfo("/proc/self/mountinfo", ec);
    ASSERT_TRUE(mounts) << ec.message();
    // The rest of the table differs from machine to machine, so only the presence of "/" is
    // checked, at whatever position it stands.
    bool root = false;
    for (const auto& mount : *mounts) {
        root = root || mount.mountPoint == "/";
    }
    EXPECT_TRUE(root);
}

}  // namespace
}  // namespace platform::procfs
