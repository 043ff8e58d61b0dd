// Runs in a private mount namespace whose /var/tmp is a fresh tmpfs that only this test writes,
// so the space figures the test reads stay what SystemInfo reads a moment later.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cmath>
#include <filesystem>

#include "platform/ioregistry/RecordedRegistry.h"
#include "platform/ioregistry/SysfsRegistry.h"
#include "src/lib/systemInfo/SystemInfo.h"
#include "src/lib/utils/testing/LogCapture.h"
#include "testing/TempFolder.h"

namespace {

using sarvik::log::Level;
using telemetry::SystemInfo;
using telemetry::SystemInfoProviders;
using telemetry::testing::LogCapture;

struct Space {
    uint64_t total = 0;
    uint64_t used = 0;
};

// Folders on the namespace's /var/tmp to mount file systems at, holding a little data so that
// some space is used, and a mountinfo file naming them.
class Mounts {
public:
    // The 1 MiB file keeps the used space above zero, which the tests need to tell one counting of
    // a file system from two.
    Mounts() : m_points("/var/tmp") { m_points.Write("data", std::string(1 << 20, 'x')); }

    // A mount of `source` as `type` at a fresh folder; each mount gets a device of its own.
    void Add(const std::string& type, const std::string& source) {
        // m_count names the folder and is also the minor number in the line below, so two mounts
        // share neither.
        const auto point = m_points / ("m" + std::to_string(m_count));
        std::filesystem::create_directories(point);
        // One mountinfo line: id, parent id, major:minor, root, mount point, options, a lone dash,
        // type, source and super options. The first Add("apfs", "/dev/disk3s1s1") gives "100 1 7:0
        // / <folder>/m0 rw - apfs /dev/disk3s1s1 rw".
        m_lines += std::to_string(100 + m_count) + " 1 7:" + std::to_string(m_count) + " / " + point.string() +
                   " rw - " + type + " " + source + " rw\n";
        ++m_count;
    }
    // Writes the lines gathered so far, so call it after the last Add; a mount added later is not
    // in the file until the next call.
    std::filesystem::path Table() const { return m_table.Write("mountinfo", m_lines); }

    // The mount points are plain folders on /var/tmp, nothing is really mounted there, so statvfs
    // gives these same figures for each of them. Used space is f_blocks less f_bfree, in units of
    // f_frsize.
    static Space OfVarTmp() {
        struct statvfs stats {};
        EXPECT_EQ(statvfs("/var/tmp", &stats), 0);
        return {stats.f_blocks * stats.f_frsize, (stats.f_blocks - stats.f_bfree) * stats.f_frsize};
    }

private:
    zv::testing::TempFolder m_points;
    zv::testing::TempFolder m_table;
    std::string m_lines;
    int m_count = 0;
};

// The pair GetDiskInfo should answer: free space in MiB and free space in percent, both rounded to
// two decimals. With a total of 4194304 and 1048576 used, 3145728 bytes are free, which gives 3
// and 75. Needs used <= total, as the unsigned subtraction would wrap, and a total above zero.
std::pair<double, double> Expected(uint64_t total, uint64_t used) {
    const double free = static_cast<double>(total - used);
    return {std::round(free / 1024 / 1024 * 100) / 100, std::round(free / static_cast<double>(total) * 10000) / 100};
}

// Sets just the two providers that the disk figures come from. The mount table is written here, so
// the mounts must be complete before the call.
std::shared_ptr<SystemInfo> WithDisks(const Mounts& mounts,
                                      std::shared_ptr<const telemetry::macos::IORegistry> registry) {
    SystemInfoProviders providers;
    providers.fileSystems =
        std::make_shared<telemetry::macos::FileSystemInfoProvider>(platform::mounts::MountTable(mounts.Table()));
    providers.media = std::make_shared<telemetry::macos::MediaDeviceInfoProvider>(std::move(registry));
    return std::make_shared<SystemInfo>(nullptr, nullptr, providers);
}

// MAC_REGISTRY is a path set by the build. A failed load marks the test as failed and shows the
// loader's error, but does not stop it.
std::shared_ptr<const telemetry::macos::IORegistry> MacRegistry() {
    std::string error;
    auto recorded = platform::ioregistry::RecordedRegistry::loadFile(MAC_REGISTRY, &error);
    EXPECT_TRUE(recorded) << error;
    return std::make_shared<telemetry::macos::IORegistry>(recorded);
}

// The total is the size of the one fixed container, taken once although three of its volumes are
// mounted. Used space counts twice: once for the group of disk3s1s1 and disk3s5, once for disk3s6,
// whose type in capitals must still match. The other mounts must add nothing.
TEST(SystemInfoDisk, AnApfsContainerCountsOnceAndAVolumeGroupsUsedSpaceOnce) {
    Mounts mounts;
    mounts.Add("apfs", "/dev/disk3s1s1");  // system snapshot, volume group /dev/disk3s5
    mounts.Add("apfs", "/dev/disk3s5");    // data volume of the same group
    mounts.Add("APFS", "/dev/disk3s6");    // a volume of no group
    mounts.Add("msdos", "/dev/disk4s1");   // removable
    mounts.Add("apfs", "/dev/disk4s1");    // in a removable container
    mounts.Add("apfs", "/dev/disk7s1");    // a container the registry does not have
    mounts.Add("apfs", "/dev/disk3");      // names no volume
    mounts.Add("tmpfs", "tmpfs");
    auto info = WithDisks(mounts, MacRegistry());
    // Read after the mount table is written, so that no write of the test itself falls between
    // this figure and the one GetDiskInfo reads.
    const Space space = Mounts::OfVarTmp();
    ASSERT_GT(space.used, 0u);
    const auto disk = info->GetDiskInfo();
    ASSERT_TRUE(disk);
    EXPECT_EQ(*disk, Expected(494384795648ULL, 2 * space.used));
}

// Builds a small /sys with a fixed disk sda and a removable disk sdb, each with one partition.
// Only the ext4 mount on sda1 may count, and the expected total comes from statvfs, not from the
// sizes written here.
TEST(SystemInfoDisk, OtherFileSystemsCountWhenTheirMediumIsFixed) {
    zv::testing::TempFolder sys;
    sys.Write("devices/pci0000:00/0000:00:17.0/block/sda/size", "1000000\n");
    sys.Write("devices/pci0000:00/0000:00:17.0/block/sda/removable", "0\n");
    sys.Write("devices/pci0000:00/0000:00:17.0/block/sda/sda1/partition", "1\n");
    sys.Write("devices/pci0000:00/0000:00:17.0/block/sda/sda1/size", "999000\n");
    sys.Write("devices/pci0000:00/0000:14.0/usb1/block/sdb/size", "1000\n");
    sys.Write("devices/pci0000:00/0000:14.0/usb1/block/sdb/removable", "1\n");
    sys.Write("devices/pci0000:00/0000:14.0/usb1/block/sdb/sdb1/partition", "1\n");
    sys.Write("devices/pci0000:00/0000:14.0/usb1/block/sdb/sdb1/size", "900\n");
    // As in a real /sys, the entries under block are links into the devices tree.
    std::filesystem::create_directories(sys / "block");
    std::filesystem::create_directory_symlink(sys / "devices/pci0000:00/0000:00:17.0/block/sda", sys / "block/sda");
    std::filesystem::create_directory_symlink(sys / "devices/pci0000:00/0000:14.0/usb1/block/sdb", sys / "block/sdb");

    Mounts mounts;
    mounts.Add("ext4", "/dev/sda1");
    mounts.Add("vfat", "/dev/sdb1");
    mounts.Add("proc", "proc");
    auto info = WithDisks(mounts, std::make_shared<telemetry::macos::IORegistry>(
                                      std::make_shared<platform::ioregistry::SysfsRegistry>(sys.path())));
    const Space space = Mounts::OfVarTmp();
    const auto disk = info->GetDiskInfo();
    ASSERT_TRUE(disk);
    EXPECT_EQ(*disk, Expected(space.total, space.used));
}

// disk4 is the removable disk of the recorded registry, so neither mount counts and the total
// stays zero. The answer is still a value, the pair (0, 0), and the cause shows only in the log.
TEST(SystemInfoDisk, OnlyRemovableMediaGiveNothing) {
    LogCapture log(SystemInfo::Logger());
    Mounts mounts;
    mounts.Add("msdos", "/dev/disk4s1");
    mounts.Add("apfs", "/dev/disk4s1");
    const auto disk = WithDisks(mounts, MacRegistry())->GetDiskInfo();
    ASSERT_TRUE(disk);
    EXPECT_EQ(*disk, (std::pair<double, double>(0, 0)));
    EXPECT_TRUE(log.Contains(Level::Error, "Could not determine total diskspace available."));
}

// The registry holds a single whole disk of 4096 bytes, while the data file of Mounts alone uses 1
// MiB. Used space is thus above the total, which must give (0, 0) and an error rather than a
// wrapped difference.
TEST(SystemInfoDisk, UsedAboveTotalGivesNothing) {
    LogCapture log(SystemInfo::Logger());
    std::string error;
    auto tiny = platform::ioregistry::RecordedRegistry::load(R"(<plist version="1.0"><dict>
      <key>IORegistryEntryChildren</key><array>
        <dict><key>IOObjectClass</key><string>IOMedia</string><key>BSD Name</key><string>disk5</string>
          <key>Whole</key><true/><key>Size</key><integer>4096</integer></dict>
      </array></dict></plist>)",
                                                             &error);
    ASSERT_TRUE(tiny) << error;
    Mounts mounts;
    mounts.Add("apfs", "/dev/disk5s1");
    const auto disk = WithDisks(mounts, std::make_shared<telemetry::macos::IORegistry>(tiny))->GetDiskInfo();
    ASSERT_TRUE(disk);
    EXPECT_EQ(*disk, (std::pair<double, double>(0, 0)));
    EXPECT_TRUE(log.Contains(Level::Error, "Used disk space greater than total available disk space."));
}

}  // namespace
