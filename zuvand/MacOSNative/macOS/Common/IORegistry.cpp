// Each answered dictionary holds the entry's handle under "Entry Object" and keeps the hold that
// makes the handle valid, so the handle lives exactly as long as some copy of the dictionary; it
// keeps the snapshot too, whose other parts a parent search may read.
#include "MacOSNative/macOS/Common/IORegistry.h"

#include "platform/ioregistry/EntryHandles.h"
#include "platform/ioregistry/SysfsRegistry.h"

namespace macosnative {
namespace {

using platform::ioregistry::EntryHandles;
using platform::ioregistry::EntryHold;
using platform::ioregistry::RegistryEntry;
using platform::ioregistry::RegistrySnapshot;
using platform::plist::PropertyNumber;
using platform::plist::PropertyValue;

// The single owner handed to keepAlive, so the handle's hold and the snapshot are let go together.
struct Kept {
    std::shared_ptr<const EntryHold> hold;
    std::shared_ptr<const RegistrySnapshot> snapshot;
};

PropertyDictionary WithHandle(const std::shared_ptr<const RegistryEntry>& entry,
                              std::shared_ptr<const RegistrySnapshot> snapshot) {
    PropertyDictionary properties = entry->properties();
    auto hold = EntryHandles::shared().retain(entry);
    // Read from the hold before the next line moves it into Kept; after the move the pointer is
    // null.
    properties.set(IORegistry::entry::entryObject, PropertyValue(PropertyNumber::fromUInt64(hold->handle())));
    properties.keepAlive(std::make_shared<const Kept>(Kept{std::move(hold), std::move(snapshot)}));
    return properties;
}

// One pointer per thread, so a scope changes nothing for searches on other threads and needs no
// lock.
thread_local IORegistry::SnapshotScope* tScope = nullptr;

}  // namespace

// An inner scope finds the pointer already set and leaves it, so its own list stays empty and
// searches keep going to the outer scope.
IORegistry::SnapshotScope::SnapshotScope() : m_outermost(tScope == nullptr) {
    if (m_outermost) {
        tScope = this;
    }
}

// Only the scope that set the pointer clears it; were an inner one to do so, the rest of the outer
// scope would read the registry anew at each search.
IORegistry::SnapshotScope::~SnapshotScope() {
    if (m_outermost) {
        tScope = nullptr;
    }
}

// Registries are told apart by address, so two IORegistry objects share a snapshot only when they
// hold the same registry object. Two default-constructed ones each make their own SysfsRegistry
// and get separate snapshots.
std::shared_ptr<const RegistrySnapshot> IORegistry::SnapshotScope::snapshotOf(
    const std::shared_ptr<const platform::ioregistry::Registry>& registry) {
    for (const auto& [known, snapshot] : m_snapshots) {
        if (known == registry) {
            return snapshot;
        }
    }
    // The list keeps the registry pointer too, so its address cannot be reused by another registry
    // while the scope lives.
    m_snapshots.emplace_back(registry, registry->snapshot());
    return m_snapshots.back().second;
}

IORegistry::IORegistry() : IORegistry(std::make_shared<platform::ioregistry::SysfsRegistry>()) {}

IORegistry::IORegistry(std::shared_ptr<const platform::ioregistry::Registry> registry)
    : m_registry(std::move(registry)) {}

// Null when the object was built with a null registry; searchFor turns that into an absent answer.
std::shared_ptr<const RegistrySnapshot> IORegistry::snapshot() const {
    if (!m_registry) {
        return nullptr;
    }
    return tScope ? tScope->snapshotOf(m_registry) : m_registry->snapshot();
}

std::optional<std::vector<PropertyDictionary>> IORegistry::searchFor(const std::string& className) const {
    const auto snapshot = this->snapshot();
    if (!snapshot) {
        return std::nullopt;
    }
    // Stays empty when nothing matches, which callers can tell from the absent answer above.
    std::vector<PropertyDictionary> found;
    for (const auto& service : snapshot->matching(className)) {
        found.push_back(WithHandle(service, snapshot));
    }
    return found;
}

// Works from the handle alone and takes no snapshot. An unknown handle and an entry without a
// parent both leave a null parent, hence the same absent answer.
std::optional<PropertyDictionary> IORegistry::searchForParentOf(std::uint32_t entry) const {
    const auto found = EntryHandles::shared().lookup(entry);
    const auto parent = found ? found->parent() : nullptr;
    if (!parent) {
        return std::nullopt;
    }
    return WithHandle(parent, nullptr);
}

// An unknown handle answers false, the same as an entry of another class.
bool IORegistry::isObject(std::uint32_t entry, const std::string& conformTo) const {
    const auto found = EntryHandles::shared().lookup(entry);
    return found && found->conformsTo(conformTo);
}

}  // namespace macosnative
