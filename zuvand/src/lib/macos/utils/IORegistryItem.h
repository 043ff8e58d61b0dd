#pragma once
// One I/O-registry entry a search found: its handle and its properties. The item keeps the
// handle valid (and so the entry findable again, e.g. for IORegistry::searchForParent) for as
// long as it lives.
//
//   if (auto item = registry.searchFor("IOMedia", isWholeDisk)) use(item->entry(), item->properties());
//
// Immutable; any thread. Returned by std::unique_ptr.

#include <cstdint>
#include <memory>

#include "platform/ioregistry/EntryHandles.h"
#include "platform/plist/PropertyDictionary.h"

namespace telemetry::macos {

using io_registry_entry_t = uint32_t;

class IORegistryItem {
public:
    IORegistryItem(std::shared_ptr<const platform::ioregistry::EntryHold> entry,
                   platform::plist::PropertyDictionary properties);

    io_registry_entry_t entry() const { return m_entry->handle(); }
    const platform::plist::PropertyDictionary& properties() const { return m_properties; }

private:
    std::shared_ptr<const platform::ioregistry::EntryHold> m_entry;
    platform::plist::PropertyDictionary m_properties;
};

}  // namespace telemetry::macos
