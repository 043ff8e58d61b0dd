// The disk providers over recorded registries, fixture mount tables and fixed lists.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cmath>

#include "MacOSNative/macOS/Common/IORegistry.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "MacOSNative/macOS/DevicePerfEvents/BlockDevicePerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/DiskPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/DiskSpaceUtils.h"
#include "MacOSNative/macOS/DevicePerfEvents/FileSystemPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/MediaDevicePerfInfoProvider.h"
#include "MacOSNative/macOS/External/UsedSpace.h"
#include "platform/ioregistry/RecordedRegistry.h"
#include "platform/ioregistry/SysfsRegistry.h"
#include "platform/mounts/MountTable.h"
#include "testing/TempFolder.h"
#include "testing/TestName.h"

namespace macosnative {
namespace {

// Tests the disk figures layer by layer: block drivers give speeds and latencies, media and
// mounted file systems together give free space, and DiskPerfInfoProvider joins the two. Input
// comes from a recorded registry, from fixed lists, or from temporary folders laid out like a
// Linux machine's sys and proc trees; the last test reads the machine it runs on. The recorded
// registry loaded here is shared by many tests, whose expected numbers depend on its contents. A
// failed load is reported with its error but does not stop the test.
std::shared_ptr<IORegistry> MacDisks() {
    std::string error;
    auto recorded = platform::ioregistry::RecordedRegistry::loadFile(
        std::string(MACOSNATIVE_FIXTURES) + "/registry/mac-disks.plist", &error);
    EXPECT_NE(recorded, nullptr) << error;
    return std::make_shared<IORegistry>(recorded);
}

// A registry with nothing behind it, so that a search fails outright. Providers must report that
// as absent, which differs from a search that finds nothing.
std::shared_ptr<IORegistry> Unsearchable() {
    return std::make_shared<IORegistry>(nullptr);
}

// Gives the same list on each call until the test changes it. Left unset it is absent, which the
// code under test treats differently from an empty list.
template <typename Interface, typename Record>
struct FixedList : Interface {
    std::optional<std::vector<Record>> answer;
    std::optional<std::vector<Record>> tryGetPerfInfo() override { return answer; }
};
using FixedFileSystems = FixedList<IFileSystemPerfInfoProvider, FileSystemPerfInfo>;
using FixedMedia = FixedList<IMediaDevicePerfInfoProvider, MediaDevicePerfInfo>;
using FixedDrivers = FixedList<IBlockDevicePerfInfoProvider, BlockDevicePerfInfo>;

constexpr std::uint64_t kMiB = 1048576;

TEST(BlockDevicePerfInfoProviderTest, DriversWithoutTransferTimeOrStatisticsAreLeftOut) {
    testing::LogCapture lines;
    BlockDevicePerfInfoProvider provider(MacDisks());
    const auto drivers = provider.tryGetPerfInfo();
    ASSERT_TRUE(drivers);
    // A driver that can't be used is dropped without making the whole answer absent. The one error
    // line below concerns missing statistics.
    ASSERT_EQ(drivers->size(), 2u);
    EXPECT_EQ((*drivers)[0].readBytes, 1000 * kMiB);
    // The duration is in nanoseconds, so 1000 MiB in 2000000000 of them is the 500 MiB per second
    // that the speed test below builds on.
    EXPECT_EQ((*drivers)[0].readDuration, 2000000000u);
    EXPECT_EQ((*drivers)[1].writeCount, 1500u);
    EXPECT_EQ(lines.atLevel(Logger::error),
              std::vector<std::string>{"Could not read statistics info from IOBlockStorageDriver."});
}

TEST(BlockDevicePerfInfoProviderTest, AnUnsearchableRegistryIsAbsent) {
    testing::LogCapture lines;
    EXPECT_FALSE(BlockDevicePerfInfoProvider(Unsearchable()).tryGetPerfInfo());
    EXPECT_FALSE(MediaDevicePerfInfoProvider(Unsearchable()).tryGetPerfInfo());
    // Each provider writes one line that names its own search, in the order of the two calls
    // above.
    EXPECT_EQ(lines.texts(), (std::vector<std::string>{"Could not fetch IOBlockStorageDriver info.",
                                                       "Could not fetch IOMedia info."}));
}

TEST(MediaDevicePerfInfoProviderTest, OnlyMediaWithEveryRequiredProperty) {
    testing::LogCapture lines;
    const auto media = MediaDevicePerfInfoProvider(MacDisks()).tryGetPerfInfo();
    ASSERT_TRUE(media);
    std::vector<std::string> names;
    for (const auto& medium : *media) {
        names.push_back(medium.bsdName);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"disk3", "disk3s1", "disk3s5", "disk4", "disk4s1"}));
    // disk3s1 names disk3s5 as the other member of its volume group. DiskSpaceUtils relies on this
    // link to count a group's used bytes once.
    EXPECT_EQ((*media)[1].volGroupMntPath, "/dev/disk3s5");
    EXPECT_FALSE((*media)[0].volGroupMntPath);
    EXPECT_TRUE((*media)[3].isRemovable && (*media)[3].isEjectable && (*media)[3].isWhole);
    EXPECT_EQ((*media)[0].size, 1000000000000u);
    // A medium that lacks a required property is left out and logged, and the others are still
    // returned.
    EXPECT_EQ(lines.texts(), std::vector<std::string>{"Could not read required device info from IOMedia registry."});
    EXPECT_NE((*media)[1].debugDescription().find("\"volGroupMntPath\":\"/dev/disk3s5\""), std::string::npos);
}

TEST(DiskPerfInfoProviderTest, SpeedsAndLatenciesOverEachDriversUptime) {
    auto fileSystems = std::make_shared<FixedFileSystems>();
    // The file system's own total is 0 here, so the expected free space can come only from the
    // size in the registry.
    fileSystems->answer = {{"/dev/disk3s1", "apfs", 0, 400 * kMiB}};
    auto registry = MacDisks();
    DiskPerfInfoProvider provider(std::make_shared<BlockDevicePerfInfoProvider>(registry),
                                  std::make_shared<MediaDevicePerfInfoProvider>(registry), fileSystems);
    const auto info = provider.tryGetPerfInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->readSpeed, 1000 * kMiB);  // 500 MiB per second each
    // Speeds are worked out for each driver over its own time and then added, here 1000 + 1000
    // bytes per second.
    EXPECT_EQ(info->writeSpeed, 1000u + 1000u);
    // Four seconds over 2000 operations, so 0.002 seconds for one. Nanoseconds have to be turned
    // into seconds on the way.
    EXPECT_DOUBLE_EQ(info->readLatency, 4.0 / 2000);
    EXPECT_DOUBLE_EQ(info->writeLatency, 4.0 / 2000);
    // The disk's 1000000000000 bytes are 953674.316 MiB; less the 400 used and rounded to two
    // decimals, that gives 953274.32.
    EXPECT_DOUBLE_EQ(info->totalFreeSpace, std::round((1e12 - 400.0 * kMiB) / kMiB * 100) / 100);
}

TEST(DiskPerfInfoProviderTest, NoDriversGiveZeroFiguresAndTheFreeSpace) {
    auto drivers = std::make_shared<FixedDrivers>();
    // An empty list, not an absent one: a machine without drivers still gets an answer, and its
    // zero operations must not lead to a division by zero.
    drivers->answer = std::vector<BlockDevicePerfInfo>{};
    auto fileSystems = std::make_shared<FixedFileSystems>();
    fileSystems->answer = {{"/dev/disk3s1", "apfs", 0, 0}};
    DiskPerfInfoProvider provider(drivers, std::make_shared<MediaDevicePerfInfoProvider>(MacDisks()), fileSystems);
    const auto info = provider.tryGetPerfInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->readSpeed, 0u);
    EXPECT_EQ(info->readLatency, 0.0);
    EXPECT_EQ(info->writeLatency, 0.0);
    EXPECT_DOUBLE_EQ(info->totalFreeSpace, std::round(1e12 / kMiB * 100) / 100);
}

TEST(DiskPerfInfoProviderTest, ZeroCountsGiveZeroLatencyAndAbsentSpaceGivesZeroFree) {
    testing::LogCapture lines;
    auto drivers = std::make_shared<FixedDrivers>();
    // No operations, but 10 bytes in 5 nanoseconds in both directions. The latency has to be 0
    // instead of a division by zero, while the speed still comes out as 10 * 1000000000 / 5 =
    // 2000000000 bytes per second.
    drivers->answer = {{0, 10, 5, 0, 10, 5}};
    auto fileSystems = std::make_shared<FixedFileSystems>();
    // The file system list was left unset, so free space can't be determined. That costs only this
    // one figure, which becomes 0.
    DiskPerfInfoProvider provider(drivers, std::make_shared<MediaDevicePerfInfoProvider>(MacDisks()), fileSystems);
    const auto info = provider.tryGetPerfInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->readLatency, 0.0);
    EXPECT_EQ(info->readSpeed, 2000000000u);
    EXPECT_EQ(info->totalFreeSpace, 0.0);

    // Absent drivers, unlike absent free space, make the whole answer absent.
    drivers->answer.reset();
    EXPECT_FALSE(provider.tryGetPerfInfo());
    // The capture covers both calls, so just the last error is compared.
    EXPECT_EQ(lines.atLevel(Logger::error).back(), "Error: Could not fetch Disk perf info.");
}

// One mount list with the free space it should give, in units of 1048576 bytes and in percent. The
// megabytes are dereferenced without a check, so a case has to set them.
struct SpaceCase {
    const char* name;
    std::vector<FileSystemPerfInfo> fileSystems;
    std::optional<double> freeMegabytes;
    float percent;
};

TEST(DiskSpaceUtilsTest, FixedDisksCountOnceAndVolumeGroupsOnce) {
    const std::uint64_t whole = 1000000000000;
    // In the first case disk3s1 and disk3s5 form one group, and the 100 MiB of the first count
    // while the 300 of the second don't: 953674.32 - 100 = 953574.32. The second repeats one path
    // with its type in different case. In the third, just disk3s1 is left, with nothing used. In
    // the last, an hfs volume goes by its own total and not by the disk's size: 200 - 50 = 150
    // MiB, or 75%.
    const std::vector<SpaceCase> cases = {
        {"a volume group counts its used bytes once",
         {{"/dev/disk3s1", "apfs", whole, 100 * kMiB}, {"/dev/disk3s5", "apfs", whole, 300 * kMiB}},
         std::round((whole - 100.0 * kMiB) / kMiB * 100) / 100,
         std::round(float(whole - 100 * kMiB) / float(whole) * 100 * 100) / 100},
        {"the same path counts once",
         {{"/dev/disk3s1", "APFS", whole, 100 * kMiB}, {"/dev/disk3s1", "apfs", whole, 100 * kMiB}},
         std::round((whole - 100.0 * kMiB) / kMiB * 100) / 100,
         std::round(float(whole - 100 * kMiB) / float(whole) * 100 * 100) / 100},
        {"a removable stick and a network volume count nothing",
         {{"/dev/disk4s1", "msdos", 16000000000, 1000},
          {"//user@server/share", "smbfs", 5000, 10},
          {"/dev/disk3s1", "apfs", whole, 0}},
         std::round(whole / double(kMiB) * 100) / 100,
         100.0f},
        {"a non-APFS fixed partition counts its own figures",
         {{"/dev/disk3s1", "hfs", 200 * kMiB, 50 * kMiB}},
         150.0,
         75.0f},
    };
    // The media stay the same for all cases; only the mounted file systems change.
    auto media = std::make_shared<MediaDevicePerfInfoProvider>(MacDisks());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixedFileSystems fileSystems;
        fileSystems.answer = c.fileSystems;
        const auto space = DiskSpaceUtils::getDiskSpaceInfo(*media, fileSystems);
        ASSERT_TRUE(space);
        EXPECT_DOUBLE_EQ(space->first, *c.freeMegabytes);
        EXPECT_FLOAT_EQ(space->second, c.percent);
    }
}

TEST(DiskSpaceUtilsTest, WithoutAVolumeGroupEveryVolumeCounts) {
    FixedMedia media;
    // The same two volumes as in the recorded registry, but with no group link, so both used
    // figures count: 1000 - 100 - 300 = 600 MiB. The disk's 1000 MiB still enter the total once,
    // although two volumes lie on it.
    media.answer = {{"disk3", true, false, false, false, 1000 * kMiB, std::nullopt},
                    {"disk3s1", false, true, false, false, 1000 * kMiB, std::nullopt},
                    {"disk3s5", false, true, false, false, 1000 * kMiB, std::nullopt}};
    FixedFileSystems fileSystems;
    fileSystems.answer = {{"/dev/disk3s1", "apfs", 0, 100 * kMiB}, {"/dev/disk3s5", "apfs", 0, 300 * kMiB}};
    const auto space = DiskSpaceUtils::getDiskSpaceInfo(media, fileSystems);
    ASSERT_TRUE(space);
    EXPECT_DOUBLE_EQ(space->first, 600.0);
    EXPECT_FLOAT_EQ(space->second, 60.0f);
}

TEST(DiskSpaceUtilsTest, UsedAboveTotalIsZeroAndNoTotalIsAbsent) {
    testing::LogCapture lines;
    FixedMedia media;
    media.answer = {{"sda1", false, true, false, false, 1000, std::nullopt}};
    FixedFileSystems fileSystems;
    fileSystems.answer = {{"/dev/sda1", "ext4", 100, 200}};
    // 200 used of 100 gives a pair of zeros and not an absent answer, so a caller can't tell it
    // from a full disk except by the log.
    EXPECT_EQ(DiskSpaceUtils::getDiskSpaceInfo(media, fileSystems), std::make_pair(0.0, 0.0f));
    EXPECT_EQ(lines.texts(),
              (std::vector<std::string>{"Used disk space greater than total available disk space",
                                        "Setting disk free space to 0 MB", "Setting disk free space percent to 0%"}));
    lines.clear();
    // No medium in the list is called sdb1, so nothing counts, the total stays 0 and there is no
    // base for a percentage.
    fileSystems.answer = {{"/dev/sdb1", "ext4", 100, 20}};
    EXPECT_FALSE(DiskSpaceUtils::getDiskSpaceInfo(media, fileSystems));
    EXPECT_EQ(lines.texts(), std::vector<std::string>{"Could not determine total diskspace available."});
    fileSystems.answer.reset();
    EXPECT_FALSE(DiskSpaceUtils::getDiskSpaceInfo(media, fileSystems));
}

TEST(DiskSpaceUtilsTest, ADevicePathThatIsNoURLIsNamedOnStandardOutput) {
    FixedMedia media;
    media.answer = {{"sda1", false, true, false, false, 1000, std::nullopt}};
    FixedFileSystems fileSystems;
    // The space in the first path keeps it from being a URL. That entry is skipped and the next
    // one still counts: (100 - 20) / 100 = 80%.
    fileSystems.answer = {{"map auto_home", "ext4", 100, 20}, {"/dev/sda1", "ext4", 100, 20}};
    ::testing::internal::CaptureStdout();
    const auto space = DiskSpaceUtils::getDiskSpaceInfo(media, fileSystems);
    // The message goes to standard output and not to the logger, so the capture has to begin
    // before the call.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "invalid device name map auto_home\n");
    ASSERT_TRUE(space);
    EXPECT_FLOAT_EQ(space->second, 80.0f);
}

class FileSystemPerfInfoProviderTest : public ::testing::Test {
protected:
    // Collects lines in memory; nothing reaches the disk until read() writes the table.
    void mount(const std::string& line) { table += line + "\n"; }
    // Writes the table collected so far and then reads it through a new provider rooted at the
    // temporary folder. Without any mount() call the table exists but is empty, which is a
    // different case from a missing file.
    std::optional<std::vector<FileSystemPerfInfo>> read() {
        root.Write("proc/self/mountinfo", table);
        return FileSystemPerfInfoProvider(platform::hoststats::MountedFileSystems(root.path().string()))
            .tryGetPerfInfo();
    }
    zv::testing::TempFolder root;
    std::string table;
};

TEST_F(FileSystemPerfInfoProviderTest, ExcludedTypesAndBindMountsAreNotListed) {
    // The mount points need folders below the root, because the sizes are asked of the folder
    // itself.
    for (const char* folder : {"data", "dev", "home", "bound", "again", "my disk", "gone/x"}) {
        root.Write(std::string(folder) + "/.keep", "");
    }
    // Leaves the mount line for /gone/x pointing at a folder that does not exist, so its figures
    // can't be read and it drops out of the list.
    std::filesystem::remove_all(root.path() / "gone");
    mount("20 1 8:1 / /data rw - ext4 /dev/sda1 rw");
    // Spelled with capitals, and still left out as an excluded type.
    mount("21 1 0:5 / /dev rw - DevFS udev rw");
    mount("22 1 0:6 / /home rw shared:5 - autofs systemd-1 rw");
    // The fourth field is the folder within the file system that is mounted. Here it is /srv and
    // not /, which marks a bind mount of part of sda1.
    mount("23 1 8:1 /srv /bound rw - ext4 /dev/sda1 rw");
    // The same device mounted whole a second time; listing it again would count its bytes twice.
    mount("24 1 8:1 / /again rw - ext4 /dev/sda1 rw");
    // The table writes a space in a path as the octal escape \040, so it has to be decoded before
    // the folder can be found.
    mount("25 1 8:2 / /my\\040disk rw - vfat /dev/sdb1 rw");
    mount("26 1 8:3 / /gone/x rw - ext4 /dev/sdc1 rw");
    // A line that can't be parsed is passed over and does not spoil the rest of the table.
    mount("not a mount line");
    testing::LogCapture lines;
    const auto list = read();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    struct statvfs figures {};
    // The folder is an ordinary one in the temporary folder, so its size is that of the test
    // machine's file system. The expected total is therefore asked for here with the same call and
    // not written down.
    ASSERT_EQ(::statvfs((root.path() / "data").c_str(), &figures), 0);
    EXPECT_EQ((*list)[0].devicePath, "/dev/sda1");
    EXPECT_EQ((*list)[0].type, "ext4");
    EXPECT_EQ((*list)[0].totalBytes, std::uint64_t(figures.f_blocks) * figures.f_frsize);
    EXPECT_EQ((*list)[1].devicePath, "/dev/sdb1");
    const auto debug = lines.atLevel(Logger::debug);
    ASSERT_EQ(debug.size(), 2u);
    // The log shows the decoded mount point as the table has it, without the temporary root in
    // front.
    EXPECT_NE(debug[1].find("\"f_mntonname\": \"/my disk\""), std::string::npos) << debug[1];
    EXPECT_NE(debug[0].find("\"total bytes (MB)\""), std::string::npos);
}

TEST_F(FileSystemPerfInfoProviderTest, UsedBytesFallBackToBlocksInUse) {
    platform::mounts::FileSystemRecord status;
    status.f_fstypename = "ext4";
    status.f_mntonname = "/";
    status.f_mntfromname = "/dev/sda1";
    status.f_blocks = 1000;
    status.f_bfree = 250;
    status.f_bsize = 4096;
    const platform::mounts::statfs record = platform::mounts::statfsRecord(status);
    // Blocks in use are all blocks less the free ones: 1000 - 250 = 750, times 4096 bytes is
    // 3072000.
    EXPECT_EQ(getUsedSpace(&record), 750u * 4096);
}

TEST_F(FileSystemPerfInfoProviderTest, AnUnreadableOrEmptyTableIsAbsent) {
    testing::LogCapture lines;
    // Has to come before read(), which creates the table. Here the file is missing, and the
    // failure shows as -1; after read() it is there but empty, and shows as 0.
    EXPECT_FALSE(
        FileSystemPerfInfoProvider(platform::hoststats::MountedFileSystems(root.path().string())).tryGetPerfInfo());
    EXPECT_FALSE(read());
    const auto errors = lines.atLevel(Logger::error);
    ASSERT_EQ(errors.size(), 2u);
    // A prefix test, which leaves open the error number that follows.
    EXPECT_EQ(errors[0].rfind("Error: getfsstat returned -1. errno: ", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1], "Error: getfsstat returned 0. errno: 0");
}

// A machine's root folder: its block devices under sys/ as the kernel lays them out, and a mount
// table whose mount points are folders below the root.
class MachineFolder {
public:
    // A disk in the device folder given (below sys/devices), with its partitions.
    void disk(const std::string& deviceFolder, const std::string& name, bool removable,
              const std::vector<std::string>& partitions = {}) const {
        const std::string folder = "sys/devices/" + deviceFolder + "/" + name;
        // Sizes are in sectors of 512 bytes, so the disk has 1 GiB and each partition below 512
        // MiB.
        m_root.Write(folder + "/size", "2097152\n");
        m_root.Write(folder + "/removable", removable ? "1\n" : "0\n");
        m_root.Write(folder + "/stat", "100 0 800 50 100 0 800 50 0 0 0\n");
        for (std::size_t i = 0; i < partitions.size(); ++i) {
            // A partition is a folder within its disk's folder, told from other folders by this
            // file, which holds its number counted from 1.
            m_root.Write(folder + "/" + partitions[i] + "/partition", std::to_string(i + 1) + "\n");
            m_root.Write(folder + "/" + partitions[i] + "/size", "1048576\n");
        }
        std::filesystem::create_directories(m_root.path() / "sys/block");
        // The device folder's path stays visible behind the link, which is how a disk's bus can be
        // told. A second disk of the same name would fail here.
        std::filesystem::create_directory_symlink(m_root.path() / folder, m_root.path() / "sys/block" / name);
    }
    // A device-mapper disk (LVM, dm-crypt) of the name given.
    void mapped(const std::string& name, const std::string& mapperName) const {
        // Mapped disks have no hardware behind them in the tree, so they lie under virtual/block.
        // The mount table calls them /dev/mapper/ and the mapper name, and dm/name is what ties
        // that to dm-0 or the like.
        disk("virtual/block", name, false);
        m_root.Write("sys/devices/virtual/block/" + name + "/dm/name", mapperName + "\n");
    }
    void mount(const std::string& line) {
        m_table += line + "\n";
        // The whole table is written again on each call, so it is complete on disk after any of
        // them.
        m_root.Write("proc/self/mountinfo", m_table);
    }
    void mountPoint(const std::string& folder) const { m_root.Write(folder + "/.keep", ""); }

    // Builds the registry and both providers anew, so it sees the folder as it stands at the time
    // of the call.
    std::optional<std::pair<double, float>> freeSpace() const {
        auto registry =
            std::make_shared<IORegistry>(std::make_shared<platform::ioregistry::SysfsRegistry>(m_root.path() / "sys"));
        MediaDevicePerfInfoProvider media(registry);
        FileSystemPerfInfoProvider fileSystems(platform::hoststats::MountedFileSystems(m_root.path().string()));
        return DiskSpaceUtils::getDiskSpaceInfo(media, fileSystems);
    }

private:
    zv::testing::TempFolder m_root;
    std::string m_table;
};

struct RootCase {
    const char* name;
    // A plain function pointer, so the layouts below must be lambdas without captures.
    void (*lay)(MachineFolder&);
    bool counted;  // whether the root's file system counts as a fixed disk's
};

// Lets the test framework print a failing case by its name; without this it would dump the
// struct's bytes.
std::ostream& operator<<(std::ostream& out, const RootCase& c) {
    return out << c.name;
}

class FreeSpaceOfTheRootTest : public ::testing::TestWithParam<RootCase> {};

TEST_P(FreeSpaceOfTheRootTest, TheRootFileSystemCountsWhereItsDiskIsFixed) {
    MachineFolder machine;
    // Made first because all the layouts mount their file system on this folder.
    machine.mountPoint("root-fs");
    GetParam().lay(machine);
    testing::LogCapture lines;
    const auto space = machine.freeSpace();
    // The root is the only mount on the machine, so if its disk does not count, no total is left
    // and the answer is absent with exactly this error.
    if (!GetParam().counted) {
        EXPECT_FALSE(space);
        EXPECT_EQ(lines.atLevel(Logger::error),
                  std::vector<std::string>{"Could not determine total diskspace available."});
        return;
    }
    ASSERT_TRUE(space) << "the root's disk was not found among the fixed disks";
    // Only bounds can be checked, as the used and free bytes are those of whatever file system
    // holds the temporary folder.
    EXPECT_GT(space->first, 0.0);
    EXPECT_GT(space->second, 0.0f);
    EXPECT_LE(space->second, 100.0f);
    EXPECT_TRUE(lines.atLevel(Logger::error).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Roots, FreeSpaceOfTheRootTest,
    ::testing::Values(
        RootCase{"an ext4 partition",
                 [](MachineFolder& m) {
                     m.disk("pci0000:00/0000:00:04.0/virtio1/block", "vda", false, {"vda1"});
                     m.mount("30 1 252:1 / /root-fs rw - ext4 /dev/vda1 rw");
                 },
                 true},
        RootCase{"an LVM logical volume",
                 [](MachineFolder& m) {
                     m.disk("pci0000:00/0000:00:04.0/virtio1/block", "vda", false, {"vda1", "vda2"});
                     // The mount table names the mapper path and not dm-0, so the volume counts
                     // only if dm/name is followed to the mapped disk.
                     m.mapped("dm-0", "vg0-root");
                     m.mount("30 1 253:0 / /root-fs rw - ext4 /dev/mapper/vg0-root rw");
                 },
                 true},
        RootCase{"a dm-crypt volume",
                 [](MachineFolder& m) {
                     m.disk("pci0000:00/0000:00:1d.0/0000:04:00.0/nvme/nvme0", "nvme0n1", false, {"nvme0n1p1"});
                     m.mapped("dm-1", "luks-5c7d2a4e");
                     m.mount("30 1 253:1 / /root-fs rw - xfs /dev/mapper/luks-5c7d2a4e rw");
                 },
                 true},
        RootCase{
            "a btrfs root subvolume",
            [](MachineFolder& m) {
                m.disk("pci0000:00/0000:00:1d.0/0000:04:00.0/nvme/nvme0", "nvme0n1", false, {"nvme0n1p1", "nvme0n1p2"});
                // The root field is /@, which looks like a bind mount, and 0:32 is not the
                // partition's device number. The volume must still be counted, by way of its
                // source, /dev/nvme0n1p2.
                m.mount("30 1 0:32 /@ /root-fs rw - btrfs /dev/nvme0n1p2 rw,ssd,subvolid=256,subvol=/@");
            },
            true},
        RootCase{"a USB disk whose medium is not removable",
                 [](MachineFolder& m) {
                     // The removable file says 0, so the usb2 part of the path is what shows that
                     // this disk is not a fixed one.
                     m.disk("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host0/target0:0:0/0:0:0:0/block", "sdb", false,
                            {"sdb1"});
                     m.mount("30 1 8:17 / /root-fs rw - ext4 /dev/sdb1 rw");
                 },
                 false},
        RootCase{"a removable medium",
                 [](MachineFolder& m) {
                     // The opposite case: the path is that of a built-in controller, and the
                     // removable file alone rules the disk out.
                     m.disk("pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block", "sdc", true, {"sdc1"});
                     m.mount("30 1 8:33 / /root-fs rw - vfat /dev/sdc1 rw");
                 },
                 false}),
    [](const auto& info) { return zv::testing::TestName(info.param.name); });

// Reads the machine the test runs on, so no figure is known beforehand and only relations that
// hold anywhere are checked. The list of file systems must be there.
TEST(DiskOnThisMachineTest, TheFiguresHoldTogether) {
    auto registry = std::make_shared<IORegistry>();
    auto fileSystems = std::make_shared<FileSystemPerfInfoProvider>();
    const auto list = fileSystems->tryGetPerfInfo();
    ASSERT_TRUE(list);
    for (const auto& fileSystem : *list) {
        EXPECT_LE(fileSystem.usedBytes, fileSystem.totalBytes) << fileSystem.debugDescription();
        EXPECT_NE(fileSystem.type, "nullfs");
    }
    DiskPerfInfoProvider provider(std::make_shared<BlockDevicePerfInfoProvider>(registry),
                                  std::make_shared<MediaDevicePerfInfoProvider>(registry), fileSystems);
    // The disk figures may be absent, for instance where no block devices can be read, and the
    // test accepts that.
    if (const auto info = provider.tryGetPerfInfo()) {
        EXPECT_GE(info->totalFreeSpace, 0.0);
        EXPECT_GE(info->readLatency, 0.0);
    }
}

}  // namespace
}  // namespace macosnative
