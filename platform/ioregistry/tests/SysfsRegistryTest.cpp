/*
 * Builds a small imitation of the kernel's /sys in a temporary folder and checks the registry
 * entries that SysfsRegistry derives from it. Apart from the last test, which reads the machine it
 * runs on, the tests construct a FakeSys, point a SysfsRegistry at its root, take a snapshot and
 * look entries up by class or path. The expected numbers, names and parents follow from the texts
 * and folder nesting written in the FakeSys constructor, so a change there has to be carried into
 * the assertions. Two tests look at when things are read and how long entries stay usable, rather
 * than at values.
 */
#include "platform/ioregistry/SysfsRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <string>

#include "platform/plist/PropertyValue.h"
#include "testing/FileOpens.h"
#include "testing/TempFolder.h"

namespace platform::ioregistry {
namespace {

namespace fs = std::filesystem;

// A /sys laid out in a temporary folder as the kernel lays out a small PC: a graphics card, a
// PCI network card, a USB network adapter on the USB controller, an NVMe disk with two
// partitions, an unattached loop device, file- and memory-backed disks, a battery and a mains
// adapter.
class FakeSys {
public:
    // Attribute files end in a newline as the kernel's do, while the tests expect the values
    // without it. Adding a device here changes the counts and the indexes the tests use, such as
    // the six PCI devices.
    FakeSys() {
        file("class/dmi/id/sys_vendor", "LENOVO\n");
        file("class/dmi/id/product_name", "ThinkPad X1\n");
        file("class/dmi/id/product_serial", "PF2ABCDE\n");

        pci("0000:00:02.0", "0x8086", "0x9a49", "0x030000");
        const std::string card = "devices/pci0000:00/0000:00:02.0/drm/card0";
        link("class/drm/card0", card);
        // The card's link leads back up to the PCI folder that contains it, so the tree has a
        // cycle for a reader that follows links.
        link(card + "/device", "devices/pci0000:00/0000:00:02.0");
        file("devices/pci0000:00/0000:00:02.0/gpu_busy_percent", "37\n");
        // The connector stands beside card0 in class/drm but is no graphics card: the test expects
        // a single accelerator.
        link("class/drm/card0-eDP-1", card + "/card0-eDP-1");

        // A bridge, with the network card's folder nested inside its own. The nesting is what
        // makes the bridge the card's parent in the registry.
        pci("0000:00:1c.0", "0x8086", "0xa110", "0x060400");
        pci("0000:00:1c.0/0000:03:00.0", "0x8086", "0x15bc", "0x020000");
        net("enp3s0", "devices/pci0000:00/0000:00:1c.0/0000:03:00.0", "3c:52:82:01:02:03");

        pci("0000:00:14.0", "0x8086", "0xa0ed", "0x0c0330");
        const std::string usb = "devices/pci0000:00/0000:00:14.0/usb2/2-1";
        file(usb + "/idVendor", "0bda\n");
        file(usb + "/idProduct", "8153\n");
        file(usb + "/product", "USB 10/100/1000 LAN\n");
        file(usb + "/manufacturer", "Realtek\n");
        link("bus/usb/devices/2-1", usb);
        // The network adapter hangs on this USB interface folder, which has no idVendor of its
        // own. The registry is expected to pass over it and put the controller below the device
        // 2-1.
        file(usb + "/2-1:1.0/bInterfaceClass", "ff\n");
        link("bus/usb/devices/2-1:1.0", usb + "/2-1:1.0");
        net("enx00e04c", usb + "/2-1:1.0", "00:e0:4c:68:00:01");

        // Loopback gets no device link and lies under devices/virtual, which sets it apart from
        // the two Ethernet interfaces made by net().
        file("devices/virtual/net/lo/type", "772\n");
        link("class/net/lo", "devices/virtual/net/lo");

        pci("0000:00:1d.0", "0x8086", "0xa118", "0x060400");
        pci("0000:00:1d.0/0000:04:00.0", "0x144d", "0xa808", "0x010802");
        const std::string disk = "devices/pci0000:00/0000:00:1d.0/0000:04:00.0/nvme/nvme0/nvme0n1";
        // Sizes are counted in sectors of 512 bytes: 1000215216 * 512 = 512110190592 bytes is what
        // the disk's media must report.
        file(disk + "/size", "1000215216\n");
        file(disk + "/removable", "0\n");
        file(disk + "/ro", "0\n");
        file(disk + "/queue/logical_block_size", "512\n");
        // The columns are reads, merged reads, sectors read, milliseconds reading, then the same
        // four for writes. The uneven leading and repeated spaces are part of the format, so a
        // reader cannot split at single spaces.
        file(disk + "/stat", "  264819    14155  9479330   376595   281384   245218 177206920  1143078 0 0 0\n");
        // Partition 2 is written before partition 1, yet the test expects 1 first, so the
        // registry's order cannot rest on the order of creation.
        file(disk + "/nvme0n1p2/partition", "2\n");
        file(disk + "/nvme0n1p2/size", "999000000\n");
        file(disk + "/nvme0n1p1/partition", "1\n");
        file(disk + "/nvme0n1p1/size", "1048576\n");
        link("block/nvme0n1", disk);
        file("devices/virtual/block/loop0/size", "0\n");
        link("block/loop0", "devices/virtual/block/loop0");
        // These have a size and statistics, unlike loop0, so leaving them out has to depend on
        // what kind of device they are and not on their being empty.
        for (const std::string name : {"loop1", "ram0", "zram0"}) {
            file("devices/virtual/block/" + name + "/size", "2048\n");
            file("devices/virtual/block/" + name + "/stat", "1 0 8 1 1 0 8 1 0 0 0\n");
            link("block/" + name, "devices/virtual/block/" + name);
        }

        const std::string battery = "devices/LNXSYSTM:00/PNP0C0A:00/power_supply/BAT0";
        file(battery + "/type", "Battery\n");
        // The leading spaces belong to the serial number and must survive; only the line's end is
        // dropped.
        file(battery + "/serial_number", "  431\n");
        // The charge is in microampere-hours here and in milliampere-hours in the registry:
        // 3812000 becomes 3812.
        file(battery + "/charge_now", "3812000\n");
        file(battery + "/charge_full", "4610000\n");
        file(battery + "/status", "Discharging\n");
        link("class/power_supply/BAT0", battery);
        file("devices/LNXSYSTM:00/ACPI0003:00/power_supply/AC/type", "Mains\n");
        link("class/power_supply/AC", "devices/LNXSYSTM:00/ACPI0003:00/power_supply/AC");
    }

    fs::path root() const { return m_folder.path(); }

private:
    void file(const std::string& name, const std::string& text) { m_folder.Write(name, text); }
    // Makes the target folder as well as the link's parent, so a link can be made before its
    // target holds a file and never dangles. Linking the same name twice throws, since the link is
    // already there.
    void link(const std::string& name, const std::string& target) {
        fs::create_directories((root() / name).parent_path());
        fs::create_directories(root() / target);
        fs::create_directory_symlink(root() / target, root() / name);
    }
    // The path may run through a bridge: "0000:00:1c.0/0000:03:00.0" makes a folder inside the
    // bridge's, while the link in bus/pci/devices takes just the last part, 0000:03:00.0. The bus
    // folder is therefore flat and the nesting shows only in the link's target.
    void pci(const std::string& path, const char* vendor, const char* device, const char* classCode) {
        const std::string folder = "devices/pci0000:00/" + path;
        file(folder + "/vendor", std::string(vendor) + "\n");
        file(folder + "/device", std::string(device) + "\n");
        file(folder + "/class", std::string(classCode) + "\n");
        link("bus/pci/devices/" + fs::path(path).filename().string(), folder);
    }
    // Puts the interface in net/ below its device and links it both ways: class/net leads to the
    // interface, and its device link leads back to the hardware it belongs to.
    void net(const std::string& name, const std::string& device, const std::string& mac) {
        const std::string folder = device + "/net/" + name;
        file(folder + "/type", "1\n");
        file(folder + "/address", mac + "\n");
        file(folder + "/mtu", "1500\n");
        link(folder + "/device", device);
        link("class/net/" + name, folder);
    }

    zv::testing::TempFolder m_folder;
};

TEST(SysfsRegistry, ThePlatformsDeviceCarriesTheMachinesIdentity) {
    FakeSys sys;
    const auto snapshot = SysfsRegistry(sys.root()).snapshot();
    ASSERT_NE(snapshot, nullptr);
    const auto platform = snapshot->entryAtPath("IODeviceTree:/");
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(platform->name(), "ThinkPad X1");
    const auto* maker = platform->properties().find("manufacturer")->data();
    // The property is raw data with a closing zero byte. The explicit length 7 keeps that byte in
    // the expected string, which would otherwise end after the six letters.
    EXPECT_EQ(std::string(maker->begin(), maker->end()), std::string("LENOVO\0", 7));
    EXPECT_EQ(*platform->properties().text("IOPlatformSerialNumber"), "PF2ABCDE");
    EXPECT_EQ(platform->parent(), snapshot->root());
}

TEST(SysfsRegistry, PciDevicesAndTheGraphicsCardBelowItsDevice) {
    FakeSys sys;
    const auto snapshot = SysfsRegistry(sys.root()).snapshot();
    const auto pci = snapshot->matching("IOPCIDevice");
    // The four devices directly on the bus and the two behind bridges. They come in order of their
    // full device paths, a bridge just before what lies behind it: 02.0, 14.0, 1c.0, 03:00.0,
    // 1d.0, 04:00.0.
    ASSERT_EQ(pci.size(), 6u);
    // Class 0x030000 gives the name "display"; the network card below, class 0x020000, is named by
    // its vendor and device numbers.
    EXPECT_EQ(*pci[0]->properties().text("IOName"), "display");
    // The number is stored as four bytes with the lowest first, so 0x8086 becomes 86 80 00 00.
    EXPECT_EQ(*pci[0]->properties().find("vendor-id")->data(), (plist::PropertyData{0x86, 0x80, 0, 0}));
    EXPECT_EQ(*pci[0]->properties().find("device-id")->data(), (plist::PropertyData{0x49, 0x9a, 0, 0}));
    EXPECT_EQ(*pci[3]->properties().text("IOName"), "pci8086,15bc");
    EXPECT_EQ(pci[3]->parent(), pci[2]);  // the network card sits behind its bridge

    const auto accelerators = snapshot->matching("IOAccelerator");
    ASSERT_EQ(accelerators.size(), 1u);
    // The device number fills the upper 16 bits and the vendor number the lower: 0x9a49 and 0x8086
    // join to 0x9A498086, with capital digits.
    EXPECT_EQ(*accelerators[0]->properties().text("IOPCIMatch"), "0x9A498086");
    EXPECT_EQ(
        accelerators[0]->properties().dictionary("PerformanceStatistics")->number("Device Utilization %")->asUInt64(),
        37u);
    EXPECT_EQ(accelerators[0]->parent(), pci[0]);
}

TEST(SysfsRegistry, EthernetInterfacesSitBelowTheirControllers) {
    FakeSys sys;
    const auto snapshot = SysfsRegistry(sys.root()).snapshot();
    auto interfaces = snapshot->matching("IOEthernetInterface");
    ASSERT_EQ(interfaces.size(), 2u);  // loopback has no device
    // Registration follows the device paths (the USB controller's comes first); read them by name.
    std::sort(interfaces.begin(), interfaces.end(), [](const auto& a, const auto& b) {
        return *a->properties().text("BSD Name") < *b->properties().text("BSD Name");
    });
    EXPECT_EQ(*interfaces[0]->properties().text("BSD Name"), "enp3s0");
    EXPECT_TRUE(*interfaces[0]->properties().boolean("IOBuiltin"));
    EXPECT_EQ(*interfaces[0]->properties().find("IOMACAddress")->data(),
              (plist::PropertyData{0x3c, 0x52, 0x82, 0x01, 0x02, 0x03}));
    EXPECT_EQ(interfaces[0]->properties().number("IOMaxTransferUnit")->asUInt64(), 1500u);
    // The chain is interface, controller, hardware device. The controller is an entry of its own
    // between the two.
    const auto controller = interfaces[0]->parent();
    EXPECT_TRUE(controller->conformsTo("IOEthernetController"));
    EXPECT_EQ(controller->parent()->className(), "IOPCIDevice");

    EXPECT_EQ(*interfaces[1]->properties().text("BSD Name"), "enx00e04c");
    // What tells the two interfaces apart is the bus: the one on PCI counts as built in, the one
    // on USB does not.
    EXPECT_FALSE(*interfaces[1]->properties().boolean("IOBuiltin"));
    const auto usb = interfaces[1]->parent()->parent();
    EXPECT_EQ(usb->className(), "IOUSBHostDevice");
    EXPECT_EQ(*usb->properties().text("kUSBProductString"), "USB 10/100/1000 LAN");
    EXPECT_EQ(*usb->properties().text("USB Vendor Name"), "Realtek");
    // The file holds "0bda" without a 0x prefix, yet it has to be read as hexadecimal, giving
    // 3034.
    EXPECT_EQ(usb->properties().number("idVendor")->asUInt64(), 0x0bdau);
    EXPECT_EQ(usb->parent()->className(), "IOPCIDevice");
}

TEST(SysfsRegistry, BlockStorageHasStatisticsAndMediaForTheDiskAndItsPartitions) {
    FakeSys sys;
    const auto snapshot = SysfsRegistry(sys.root()).snapshot();
    const auto drivers = snapshot->matching("IOBlockStorageDriver");
    ASSERT_EQ(drivers.size(), 1u);  // neither the empty loop device nor file- or memory-backed disks
    EXPECT_EQ(*drivers[0]->properties().text("IOClass"), "IOBlockStorageDriver");
    const auto* statistics = drivers[0]->properties().dictionary("Statistics");
    ASSERT_NE(statistics, nullptr);
    EXPECT_EQ(statistics->number("Operations (Read)")->asUInt64(), 264819u);
    // The sector count times 512: 9479330 sectors are 4853416960 bytes.
    EXPECT_EQ(statistics->number("Bytes (Read)")->asUInt64(), 9479330ull * 512);
    // Milliseconds become nanoseconds, hence the factor of one million.
    EXPECT_EQ(statistics->number("Total Time (Read)")->asUInt64(), 376595ull * 1000000);
    EXPECT_EQ(statistics->number("Operations (Write)")->asUInt64(), 281384u);
    EXPECT_EQ(statistics->number("Bytes (Write)")->asUInt64(), 177206920ull * 512);
    EXPECT_EQ(statistics->number("Total Time (Write)")->asUInt64(), 1143078ull * 1000000);

    const auto media = snapshot->matching("IOMedia");
    // One entry for the whole disk and one for each partition, the disk first. It is not a leaf
    // because the partitions hang below it.
    ASSERT_EQ(media.size(), 3u);
    EXPECT_EQ(*media[0]->properties().text("BSD Name"), "nvme0n1");
    EXPECT_TRUE(*media[0]->properties().boolean("Whole"));
    EXPECT_FALSE(*media[0]->properties().boolean("Leaf"));
    EXPECT_FALSE(*media[0]->properties().boolean("Removable"));
    EXPECT_EQ(media[0]->properties().number("Size")->asUInt64(), 1000215216ull * 512);
    EXPECT_EQ(media[0]->parent(), drivers[0]);
    EXPECT_EQ(*media[1]->properties().text("BSD Name"), "nvme0n1p1");
    EXPECT_TRUE(*media[1]->properties().boolean("Leaf"));
    EXPECT_FALSE(*media[1]->properties().boolean("Whole"));
    EXPECT_EQ(media[1]->parent(), media[0]);
    EXPECT_EQ(*media[2]->properties().text("BSD Name"), "nvme0n1p2");
    // The nvme and nvme0 folders between the disk and its PCI device give no entries, so the
    // driver's parent is the PCI device itself.
    EXPECT_EQ(drivers[0]->parent()->className(), "IOPCIDevice");
}

TEST(SysfsRegistry, BatteriesInTheRegistrysUnits) {
    FakeSys sys;
    const auto snapshot = SysfsRegistry(sys.root()).snapshot();
    const auto batteries = snapshot->matching("AppleSmartBattery");
    ASSERT_EQ(batteries.size(), 1u);  // the mains adapter is no battery
    const auto& battery = batteries[0]->properties();
    EXPECT_EQ(*battery.text("Serial"), "  431");
    EXPECT_EQ(battery.number("AppleRawCurrentCapacity")->asUInt64(), 3812u);
    EXPECT_EQ(battery.number("AppleRawMaxCapacity")->asUInt64(), 4610u);
    EXPECT_FALSE(*battery.boolean("IsCharging"));
    EXPECT_TRUE(batteries[0]->conformsTo("IOPMPowerSource"));
    // The ACPI folders above the battery give no entries either; it hangs directly below the
    // platform's device.
    EXPECT_EQ(batteries[0]->parent()->className(), "IOPlatformExpertDevice");
}

TEST(SysfsRegistry, IdentitiesHoldAcrossSnapshotsAndAMissingFolderCannotBeRead) {
    FakeSys sys;
    SysfsRegistry registry(sys.root());
    // Each call takes a fresh snapshot, so the two entries are different objects for the same
    // partition, nvme0n1p1. Their identities must agree for a caller to recognise a device from
    // one snapshot to the next.
    EXPECT_EQ(registry.snapshot()->matching("IOMedia")[1]->identity(),
              registry.snapshot()->matching("IOMedia")[1]->identity());
    // A root that does not exist gives a null snapshot rather than an empty one, so callers must
    // test the pointer.
    EXPECT_EQ(SysfsRegistry(sys.root() / "missing").snapshot(), nullptr);
}

TEST(SysfsRegistry, ASearchReadsOnlyTheFoldersOfItsOwnKind) {
    FakeSys sys;
    const fs::path pci = sys.root() / "devices/pci0000:00";
    const fs::path gpu = pci / "0000:00:02.0";
    const fs::path nic = pci / "0000:00:1c.0/0000:03:00.0";
    const fs::path interface = nic / "net/enp3s0";
    const fs::path usb = pci / "0000:00:14.0/usb2/2-1";
    const fs::path battery = sys.root() / "devices/LNXSYSTM:00/PNP0C0A:00/power_supply/BAT0";
    const fs::path dmi = sys.root() / "class/dmi/id";
    const fs::path nvme = pci / "0000:00:1d.0/0000:04:00.0";
    const fs::path disk = nvme / "nvme/nvme0/nvme0n1";
    // Made after the fake tree, so that writing the tree is not counted, and before the snapshot,
    // so that everything the snapshot opens is.
    zv::testing::FileOpens opens({gpu, nic, interface, usb, battery, dmi, nvme, disk});

    const auto snapshot = SysfsRegistry(sys.root()).snapshot();
    const auto media = snapshot->matching("IOMedia");
    ASSERT_EQ(media.size(), 3u);
    EXPECT_GT(opens.takeIn(disk), 0);
    // The disk's folder lies inside the NVMe controller's and was just read, yet the controller
    // must count zero. An open therefore counts for the nearest watched folder, not for those
    // around it.
    for (const auto& other : {gpu, nic, interface, usb, battery, dmi, nvme}) {
        EXPECT_EQ(opens.takeIn(other), 0) << other;
    }
    // The drivers are of the part already read.
    EXPECT_EQ(snapshot->matching("IOBlockStorageDriver").size(), 1u);
    // Zero although the disk was read earlier: takeIn gives the opens since it was last asked
    // about that folder.
    EXPECT_EQ(opens.takeIn(disk), 0);
    // A parent in another part is read when it is asked for.
    EXPECT_EQ(media[0]->parent()->parent()->className(), "IOPCIDevice");
    EXPECT_GT(opens.takeIn(nvme), 0);
    EXPECT_EQ(opens.takeIn(disk), 0);
}

TEST(SysfsRegistry, AnEntryFindsItsParentAfterItsSnapshotIsGone) {
    FakeSys sys;
    // The registry and the snapshot are temporaries that end with this statement, leaving only the
    // entry. FakeSys lives on, so the folders are still there if the parent has to be read. at(0)
    // throws if nothing matched, where an index would be undefined.
    std::shared_ptr<const RegistryEntry> driver =
        SysfsRegistry(sys.root()).snapshot()->matching("IOBlockStorageDriver").at(0);
    const auto parent = driver->parent();
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(parent->className(), "IOPCIDevice");
    EXPECT_EQ(*parent->properties().text("IOName"), "pci144d,a808");
}

// Runs on whatever hardware is present, so it checks only rules that hold for any tree and no
// particular device. With no disks the last loop checks nothing.
TEST(SysfsRegistry, ThisMachinesRegistryIsATreeUnderTheRoot) {
    const auto snapshot = SysfsRegistry().snapshot();
    ASSERT_NE(snapshot, nullptr);
    ASSERT_NE(snapshot->entryAtPath("IODeviceTree:/"), nullptr);
    for (const auto& entry : snapshot->services()) {
        auto up = entry;
        int steps = 0;
        // The limit of 64 steps ends the climb if parents ever form a circle; the entry reached is
        // then not the root and the check below fails.
        while (up->parent() && steps++ < 64) {
            up = up->parent();
        }
        EXPECT_EQ(up, snapshot->root()) << entry->identity();
        EXPECT_EQ(*entry->properties().text("IOClass"), entry->className());
    }
    for (const auto& media : snapshot->matching("IOMedia")) {
        EXPECT_NE(media->properties().text("BSD Name"), nullptr);
    }
}

}  // namespace
}  // namespace platform::ioregistry
