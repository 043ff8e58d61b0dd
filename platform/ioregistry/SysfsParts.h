#pragma once
// One snapshot of the registry over /sys, read a kind of hardware at a time: a search for media
// reads the block devices and nothing else. Each part is read once, at its first use; an entry
// whose parent lies in another part finds it when the parent is first asked for, reading the
// parts before its own then. The parts, in registration order:
//   0 the platform's device, 1 PCI devices, 2 graphics cards, 3 USB devices,
//   4 network controllers and interfaces, 5 block storage drivers and media, 6 batteries.
//
//   auto parts = SysfsParts::make(std::make_shared<const SysfsParts::Source>(Source{root, classes}));
//   RegistrySnapshot snapshot(parts);
//
// Safe to use from any thread at the same time; two threads that ask for one part first at the
// same moment may both read it, and one reading is kept.

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ioregistry/ClassHierarchy.h"
#include "platform/ioregistry/RegistrySnapshot.h"
#include "platform/thread/Mutex.h"

namespace platform::ioregistry {

class SysfsParts final : public RegistrySnapshot::Parts, public std::enable_shared_from_this<SysfsParts> {
    struct Key {
        explicit Key() = default;
    };

public:
    static constexpr std::size_t kCount = 7;

    // What every snapshot of one registry reads: its /sys folder (resolved), its classes, and
    // for each part every class its entries conform to.
    struct Source {
        Source(std::filesystem::path sysRoot, std::shared_ptr<const ClassHierarchy> classes);

        std::filesystem::path sysRoot;
        std::shared_ptr<const ClassHierarchy> classes;
        std::array<std::vector<std::string>, kCount> conformances;
    };

    static constexpr std::size_t kPlatform = 0;
    static constexpr std::size_t kPciDevices = 1;
    static constexpr std::size_t kAccelerators = 2;
    static constexpr std::size_t kUsbDevices = 3;
    static constexpr std::size_t kNetwork = 4;
    static constexpr std::size_t kBlockStorage = 5;
    static constexpr std::size_t kBatteries = 6;

    // An entry of a part with its device folder's path, for the entries found below it.
    using DevicePaths = std::map<std::string, std::shared_ptr<const RegistryEntry>>;

    static std::shared_ptr<SysfsParts> make(std::shared_ptr<const Source> source);
    SysfsParts(Key, std::shared_ptr<const Source> source);

    const std::shared_ptr<const RegistryEntry>& root() const override { return m_root; }
    std::size_t count() const override { return kCount; }
    bool mayHold(std::size_t index, std::string_view className) const override;
    const RegistrySnapshot::Entries& part(std::size_t index) const override { return built(index).entries; }

    const Source& source() const { return *m_source; }
    const std::shared_ptr<const Source>& sourceHandle() const { return m_source; }
    const DevicePaths& devicePaths(std::size_t index) const { return built(index).byDevicePath; }

    // The entry of `folder` or of the nearest folder above it among the parts up to `lastPart`
    // (a later one first where two have the same folder); the platform's device when none has
    // one, the root when there is no platform's device.
    std::shared_ptr<const RegistryEntry> nearest(const std::filesystem::path& folder, std::size_t lastPart) const;
    // The same from an entry that may outlive its snapshot: the snapshot's parts while they
    // live, else a new reading of the same source.
    static std::shared_ptr<const RegistryEntry> nearestIn(const std::weak_ptr<const SysfsParts>& parts,
                                                          const std::shared_ptr<const Source>& source,
                                                          const std::filesystem::path& folder, std::size_t lastPart);

private:
    struct Part {
        RegistrySnapshot::Entries entries;
        DevicePaths byDevicePath;
    };

    const Part& built(std::size_t index) const;
    std::unique_ptr<const Part> read(std::size_t index) const;

    const std::shared_ptr<const Source> m_source;
    const std::shared_ptr<const RegistryEntry> m_root;
    mutable thread::Mutex m_mutex;
    mutable std::array<std::unique_ptr<const Part>, kCount> m_parts GUARDED_BY(m_mutex);
};

}  // namespace platform::ioregistry
