#pragma once
// The registry over Linux's own facts under /sys, with the classes and keys the platform's
// registry gives for the same hardware:
//   - IOPlatformExpertDevice, the device-tree root ("IODeviceTree:/"): "manufacturer",
//     "product-name", "model" (data, NUL-terminated, as the device tree keeps them),
//     "IOPlatformSerialNumber" and "IOPlatformUUID" (text), from the firmware's DMI tables or
//     the device tree;
//   - IOPCIDevice: "vendor-id", "device-id", "subsystem-vendor-id", "subsystem-id",
//     "revision-id", "class-code" (4-byte little-endian data), "IOName" ("display" for display
//     controllers, else "pci<vendor>,<device>");
//   - IOAccelerator (a graphics card, child of its PCI device): "IOPCIMatch" ("0x" + device and
//     vendor in hexadecimal), "PerformanceStatistics" with "Device Utilization %" where the
//     driver reports it, "VRAM,totalMB" where it reports its memory;
//   - IOUSBHostDevice: "idVendor", "idProduct", "bcdDevice" (numbers), "kUSBProductString",
//     "kUSBVendorString", "kUSBSerialNumberString" and the "USB Product Name", "USB Vendor Name",
//     "USB Serial Number" forms;
//   - IOEthernetController (IO80211Controller for Wi-Fi) with its IOEthernetInterface
//     (IO80211Interface) child, for each Ethernet-type interface backed by a device:
//     "BSD Name", "IOMACAddress" (6-byte data), "IOMaxTransferUnit", "IOBuiltin"; the controller
//     of a USB adapter has "IOModel" and "IOVendor" from the USB device's strings;
//   - IOBlockStorageDriver (with "Statistics": "Operations (Read)", "Bytes (Read)",
//     "Total Time (Read)" in nanoseconds, and the same for writes) over IOMedia entries for the
//     whole disk and each partition: "BSD Name", "Whole", "Leaf", "Ejectable" (a removable
//     medium, or a disk on the USB bus), "Removable", "Writable", "Size" (bytes),
//     "Preferred Block Size";
//   - AppleSmartBattery: "Serial" (empty for a blank one), "AppleRawCurrentCapacity",
//     "AppleRawMaxCapacity", "DesignCapacity" (mAh, or mWh for batteries that count energy),
//     "CurrentCapacity" (%), "Voltage" (mV), "CycleCount", "IsCharging", "FullyCharged",
//     "DeviceName", "Manufacturer".
// Every entry also has "IOClass", its own class name. Parents follow the device hierarchy: an
// entry's parent is the nearest device above it that is an entry, else the platform's device.
//
//   SysfsRegistry registry;                      // or SysfsRegistry(tempFolder) in a test
//   auto snapshot = registry.snapshot();         // reads every fact anew, a kind at its first search
//
// The /sys folder is a constructor argument so tests can lay out their own. Facts that cannot be
// read are left out; the snapshot is null only when the folder cannot be read at all.

#include <filesystem>

#include "platform/ioregistry/ClassHierarchy.h"
#include "platform/ioregistry/Registry.h"

namespace platform::ioregistry {

class SysfsRegistry final : public Registry {
public:
    explicit SysfsRegistry(std::filesystem::path sysRoot = "/sys");

    std::shared_ptr<const RegistrySnapshot> snapshot() const override;

private:
    std::filesystem::path m_sysRoot;
    std::shared_ptr<const ClassHierarchy> m_classes;
};

}  // namespace platform::ioregistry
