#pragma once
// How the telemetry code searches the I/O registry, as an interface so callers can substitute
// the search (IORegistry.h is the system's own).
//
//   auto item = registry->searchFor("IOMedia", [](io_registry_entry_t, const PropertyDictionary& p) {
//       const bool* whole = p.boolean("Whole");
//       return whole && *whole;
//   });
//   if (item) auto parent = registry->searchForParent(item->entry(), anyEntry);
//
// Implementations are safe to call from any thread.

#include <functional>
#include <memory>

#include "platform/plist/PropertyDictionary.h"
#include "sarvik/base/PlatformString.h"
#include "src/lib/macos/utils/IORegistryItem.h"

namespace telemetry::macos {

using IORegistryPredicate = std::function<bool(io_registry_entry_t, const platform::plist::PropertyDictionary&)>;

class IIORegistry {
public:
    virtual ~IIORegistry() = default;

    // The first service of the class (or of a class derived from it), in registration order,
    // that the predicate accepts; empty when none does.
    virtual std::unique_ptr<IORegistryItem> searchFor(const sarvik::PlatformString& className,
                                                      const IORegistryPredicate& predicate) const = 0;
    // The nearest ancestor of the entry in the service plane that the predicate accepts (the entry
    // itself is never tested); empty when none does or the handle names no entry.
    virtual std::unique_ptr<IORegistryItem> searchForParent(io_registry_entry_t entry,
                                                            const IORegistryPredicate& predicate) const = 0;
};

}  // namespace telemetry::macos
