#pragma once
// The module's registry searcher over platform/ioregistry: the machine's own registry by default,
// or the registry a test or a demonstration gives (a recorded one).
//
//   IORegistry registry;                                             // the machine's
//   IORegistry recorded(platform::ioregistry::RecordedRegistry::loadFile(path));
//   auto batteries = registry.searchFor("AppleSmartBattery");
//
// Stateless apart from the registry it reads; any thread, any time. Entry names in
// IORegistry::entry are the class names and keys the providers use. Each search reads the
// registry anew, unless a SnapshotScope lives on the searching thread:
//
//   const IORegistry::SnapshotScope oneSample;   // the searches below see one registry
//   blocks.tryGetPerfInfo();  media.tryGetPerfInfo();  batteries.tryGetPerfInfo();

#include <memory>
#include <utility>
#include <vector>

#include "MacOSNative/macOS/Common/IIORegistrySearching.h"
#include "platform/ioregistry/Registry.h"

namespace macosnative {

class IORegistry final : public IIORegistrySearching {
public:
    // The registry class names and property keys the providers read.
    struct entry {
        static constexpr const char* model = "model";
        static constexpr const char* vendorId = "vendor-id";
        static constexpr const char* deviceId = "device-id";
        static constexpr const char* ioPCIMatch = "IOPCIMatch";
        static constexpr const char* ioName = "IOName";
        static constexpr const char* ioPCIPrimaryMatch = "IOPCIPrimaryMatch";
        static constexpr const char* integratedGPU = "integratedGPU";
        static constexpr const char* performanceStatistics = "PerformanceStatistics";
        static constexpr const char* vramTotalMB = "VRAM,totalMB";
        static constexpr const char* allocSystemMemory = "Alloc system memory";
        static constexpr const char* deviceUtilization = "Device Utilization %";
        static constexpr const char* serial = "Serial";
        static constexpr const char* batterySerialNumber = "BatterySerialNumber";
        static constexpr const char* appleRawCurrentCapacity = "AppleRawCurrentCapacity";
        static constexpr const char* appleRawMaxCapacity = "AppleRawMaxCapacity";
        static constexpr const char* ioClass = "IOClass";
        static constexpr const char* ioMedia = "IOMedia";
        static constexpr const char* whole = "Whole";
        static constexpr const char* leaf = "Leaf";
        static constexpr const char* ejectable = "Ejectable";
        static constexpr const char* removable = "Removable";
        static constexpr const char* size = "Size";
        static constexpr const char* bsdName = "BSD Name";
        static constexpr const char* volGroupMntFromName = "VolGroupMntFromName";
        static constexpr const char* statistics = "Statistics";
        static constexpr const char* ioBlockStorageDriver = "IOBlockStorageDriver";
        static constexpr const char* operationsRead = "Operations (Read)";
        static constexpr const char* bytesRead = "Bytes (Read)";
        static constexpr const char* totalTimeRead = "Total Time (Read)";
        static constexpr const char* operationsWrite = "Operations (Write)";
        static constexpr const char* bytesWrite = "Bytes (Write)";
        static constexpr const char* totalTimeWrite = "Total Time (Write)";
        static constexpr const char* entryObject = "Entry Object";
        static constexpr const char* ioModel = "IOModel";
        static constexpr const char* ioVendor = "IOVendor";
        static constexpr const char* kUSBProductString = "kUSBProductString";
        static constexpr const char* kUSBVendorString = "kUSBVendorString";
        static constexpr const char* usbProductName = "USB Product Name";
        static constexpr const char* usbVendorName = "USB Vendor Name";
    };

    // While one lives on a thread, the searches made there read one snapshot of each registry,
    // made at its first search: the providers of one device sample see one registry, and each
    // kind of hardware is read once for all of them. Scopes nest; the outermost one counts.
    class SnapshotScope {
    public:
        SnapshotScope();
        ~SnapshotScope();
        SnapshotScope(const SnapshotScope&) = delete;
        SnapshotScope& operator=(const SnapshotScope&) = delete;

    private:
        friend IORegistry;
        std::shared_ptr<const platform::ioregistry::RegistrySnapshot> snapshotOf(
            const std::shared_ptr<const platform::ioregistry::Registry>& registry);

        bool m_outermost;
        std::vector<std::pair<std::shared_ptr<const platform::ioregistry::Registry>,
                              std::shared_ptr<const platform::ioregistry::RegistrySnapshot>>>
            m_snapshots;
    };

    // The machine's registry (Linux's facts under /sys).
    IORegistry();
    explicit IORegistry(std::shared_ptr<const platform::ioregistry::Registry> registry);

    std::optional<std::vector<PropertyDictionary>> searchFor(const std::string& className) const override;
    std::optional<PropertyDictionary> searchForParentOf(std::uint32_t entry) const override;
    bool isObject(std::uint32_t entry, const std::string& conformTo) const override;

private:
    std::shared_ptr<const platform::ioregistry::RegistrySnapshot> snapshot() const;

    std::shared_ptr<const platform::ioregistry::Registry> m_registry;
};

}  // namespace macosnative
