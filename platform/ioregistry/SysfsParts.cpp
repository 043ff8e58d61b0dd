// A part is read outside the lock, so a reader may ask for the parts it builds on (the network
// interfaces ask which devices are on the USB bus); once kept, a part never changes.
#include "platform/ioregistry/SysfsParts.h"

#include <algorithm>

#include "platform/ioregistry/SysfsTree.h"

namespace platform::ioregistry {
namespace {

using Reader = void (*)(SysfsTree&);

// The position in this table is the part's index, so its order must agree with the kPlatform to
// kBatteries constants and with the rows of classesOf(). A reader that makes a class not listed in
// its row there would have its entries missed, because mayHold() would rule the part out.
constexpr Reader kReaders[SysfsParts::kCount] = {
    addPlatformDevice,    addPciDevices,   addAccelerators, addUsbDevices,
    addNetworkInterfaces, addBlockStorage, addBatteries,
};

// The classes each part's entries are made of.
const std::vector<std::string>& classesOf(std::size_t index) {
    static const std::vector<std::string> kClasses[SysfsParts::kCount] = {
        {"IOPlatformExpertDevice"},
        {"IOPCIDevice"},
        {"IOAccelerator"},
        {"IOUSBHostDevice"},
        {"IOEthernetController", "IO80211Controller", "IOEthernetInterface", "IO80211Interface"},
        {"IOBlockStorageDriver", "IOMedia"},
        {"AppleSmartBattery"},
    };
    return kClasses[index];
}

std::string identityPrefix(const SysfsParts::Source& source) {
    return "sysfs:" + source.sysRoot.string() + ":";
}

}  // namespace

SysfsParts::Source::Source(std::filesystem::path sysRoot, std::shared_ptr<const ClassHierarchy> classes)
    : sysRoot(std::move(sysRoot)), classes(std::move(classes)) {
    for (std::size_t index = 0; index < kCount; ++index) {
        auto& held = conformances[index];
        for (const auto& made : classesOf(index)) {
            // The member is named through this-> because the parameter of the same name has
            // already been moved from and is null.
            for (auto& name : this->classes->chain(made)) {
                // Chains of one part can share base classes; each name is kept once.
                if (std::find(held.begin(), held.end(), name) == held.end()) {
                    held.push_back(std::move(name));
                }
            }
        }
    }
}

// The constructor must be public for std::make_shared, but it takes the private Key, so outside
// code has to come through here and gets an object owned by a shared_ptr.
std::shared_ptr<SysfsParts> SysfsParts::make(std::shared_ptr<const Source> source) {
    return std::make_shared<SysfsParts>(Key{}, std::move(source));
}

// m_root's identity is made from *m_source, which works because m_source is declared, and so
// initialised, before it.
SysfsParts::SysfsParts(Key, std::shared_ptr<const Source> source)
    : m_source(std::move(source)),
      m_root(std::make_shared<const RegistryEntry>(
          identityPrefix(*m_source) + "Root", "Root", std::vector<std::string>{"IORegistryEntry", "OSObject"},
          plist::PropertyDictionary(), std::shared_ptr<const RegistryEntry>())) {}

// Compares against the list worked out when the Source was made, so no part is read to answer.
bool SysfsParts::mayHold(std::size_t index, std::string_view className) const {
    const auto& held = m_source->conformances[index];
    return std::find(held.begin(), held.end(), className) != held.end();
}

// Returns a reference that stays valid as long as this object, because a filled slot is never
// replaced. The lock covers only the look at the slot: reading may come back here for an earlier
// part, and that call takes the same mutex.
const SysfsParts::Part& SysfsParts::built(std::size_t index) const {
    {
        thread::MutexLock lock(m_mutex);
        if (m_parts[index]) {
            return *m_parts[index];
        }
    }
    auto part = read(index);
    thread::MutexLock lock(m_mutex);
    // Another thread may have filled the slot during the reading. Its part is kept and this one
    // dropped, since overwriting it would destroy entries to which references were already handed
    // out.
    if (!m_parts[index]) {
        m_parts[index] = std::move(part);
    }
    return *m_parts[index];
}

std::unique_ptr<const SysfsParts::Part> SysfsParts::read(std::size_t index) const {
    SysfsTree tree(*this, index, identityPrefix(*m_source));
    // The reader may ask for parts with a lower index through the tree. Asking for its own part or
    // a later one could lead back to this reading and never end.
    kReaders[index](tree);
    auto part = std::make_unique<Part>();
    part->entries = std::move(tree).entries();
    part->byDevicePath = std::move(tree).devicePaths();
    return part;
}

std::shared_ptr<const RegistryEntry> SysfsParts::nearest(const std::filesystem::path& folder,
                                                         std::size_t lastPart) const {
    for (std::size_t index = 0; index <= lastPart; ++index) {
        built(index);
    }
    for (auto path = folder; !path.empty(); path = path.parent_path()) {
        const std::string key = path.string();
        // The index is tested before it is lowered, which lets an unsigned counter reach 0 and
        // stop: with lastPart 3 it visits 3, 2, 1 and 0. All the parts are tried for one folder
        // before the walk moves up, so a closer folder wins over a later part.
        for (std::size_t index = lastPart + 1; index-- > 0;) {
            const auto& paths = devicePaths(index);
            if (const auto found = paths.find(key); found != paths.end()) {
                return found->second;
            }
        }
        // The parent of "/" is "/" itself, so the loop's test for an empty path would never end
        // the walk of an absolute path.
        if (path == path.parent_path()) {
            break;
        }
    }
    const auto& platform = part(kPlatform);
    return platform.empty() ? m_root : platform.front();
}

std::shared_ptr<const RegistryEntry> SysfsParts::nearestIn(const std::weak_ptr<const SysfsParts>& parts,
                                                           const std::shared_ptr<const Source>& source,
                                                           const std::filesystem::path& folder, std::size_t lastPart) {
    if (const auto live = parts.lock()) {
        return live->nearest(folder, lastPart);
    }
    // The new parts object lives only until this statement ends, but the returned pointer owns its
    // entry and so outlasts it. The entry is a different object from the first snapshot's, so
    // compare identities and not pointers.
    return make(source)->nearest(folder, lastPart);
}

}  // namespace platform::ioregistry
