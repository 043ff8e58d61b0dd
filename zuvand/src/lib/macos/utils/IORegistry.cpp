// Searches hold each entry they hand to a predicate (so its handle is valid during the call and
// can be searched from again while the item lives); entries the predicate refuses are let go.
#include "src/lib/macos/utils/IORegistry.h"

#include "platform/ioregistry/EntryHandles.h"
#include "platform/ioregistry/SysfsRegistry.h"

namespace telemetry::macos {
namespace {

using platform::ioregistry::EntryHandles;
using platform::ioregistry::RegistryEntry;

// Shared by both searches: tests one entry and wraps it in an item if accepted. A null predicate
// accepts nothing.
std::unique_ptr<IORegistryItem> ItemIfAccepted(const std::shared_ptr<const RegistryEntry>& entry,
                                               const IORegistryPredicate& predicate) {
    // Retained before the predicate runs, because the predicate is given the handle and may search
    // from it. On refusal the hold ends with this function; on acceptance it moves into the item,
    // which keeps the handle usable.
    auto hold = EntryHandles::shared().retain(entry);
    const auto& properties = entry->properties();
    if (!predicate || !predicate(hold->handle(), properties))
        return nullptr;
    return std::make_unique<IORegistryItem>(std::move(hold), properties);
}

}  // namespace

IORegistry::IORegistry() : IORegistry(std::make_shared<platform::ioregistry::SysfsRegistry>()) {}

IORegistry::IORegistry(std::shared_ptr<const platform::ioregistry::Registry> registry)
    : m_registry(std::move(registry)) {}

std::unique_ptr<IORegistryItem> IORegistry::searchFor(const sarvik::PlatformString& className,
                                                      const IORegistryPredicate& predicate) const {
    // One snapshot serves the whole search. A null registry and a snapshot that cannot be had both
    // end in an empty result.
    const auto snapshot = m_registry ? m_registry->snapshot() : nullptr;
    if (!snapshot)
        return nullptr;
    for (const auto& entry : snapshot->matching(className)) {
        if (auto item = ItemIfAccepted(entry, predicate))
            return item;
    }
    return nullptr;
}

// Starts from the handle and does not read m_registry, so the handle must still be known to the
// shared table, as it is while the item that holds it lives.
std::unique_ptr<IORegistryItem> IORegistry::searchForParent(io_registry_entry_t entry,
                                                            const IORegistryPredicate& predicate) const {
    const auto start = EntryHandles::shared().lookup(entry);
    if (!start)
        return nullptr;
    // Begins at the parent, so the entry itself is not tested, and climbs until an ancestor is
    // accepted or there is no further parent.
    for (auto parent = start->parent(); parent; parent = parent->parent()) {
        if (auto item = ItemIfAccepted(parent, predicate))
            return item;
    }
    return nullptr;
}

// No value means an unreadable registry or no entry at the path; an entry without properties still
// gives a dictionary, an empty one.
std::optional<platform::plist::PropertyDictionary> IORegistry::PropertiesAtPath(std::string_view path) const {
    const auto snapshot = m_registry ? m_registry->snapshot() : nullptr;
    const auto entry = snapshot ? snapshot->entryAtPath(path) : nullptr;
    if (!entry)
        return std::nullopt;
    return entry->properties();
}

// The result is empty both when nothing matches and when the registry cannot be read, so callers
// cannot tell the two apart.
std::vector<platform::plist::PropertyDictionary> IORegistry::PropertiesOfClass(
    const sarvik::PlatformString& className) const {
    std::vector<platform::plist::PropertyDictionary> found;
    const auto snapshot = m_registry ? m_registry->snapshot() : nullptr;
    if (!snapshot)
        return found;
    for (const auto& entry : snapshot->matching(className))
        found.push_back(entry->properties());
    return found;
}

}  // namespace telemetry::macos
