#pragma once
// The module's way of reading the I/O registry, as an interface so a host or a test can give the
// disk, GPU, battery and network providers another implementation (IORegistry.h is the module's).
//
//   if (auto media = registry->searchFor("IOMedia")) for (const auto& properties : *media) {
//       auto entry = properties.number("Entry Object")->asUInt64();
//       if (registry->isObject(entry, "IOMedia")) ... registry->searchForParentOf(entry) ...
//   }
//
// Every dictionary answered holds "Entry Object", the entry's handle, valid while the dictionary
// (or a copy of it) is held. Implementations are safe to call from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/NativeObject.h"
#include "platform/plist/PropertyDictionary.h"
#include "platform/plist/PropertyValue.h"

namespace macosnative {

using PropertyDictionary = platform::plist::PropertyDictionary;

class IIORegistrySearching : public NativeObject {
public:
    // Absent when the registry cannot be searched; one dictionary per matching service otherwise.
    virtual std::optional<std::vector<PropertyDictionary>> searchFor(const std::string& className) const = 0;
    // The entry's parent in the service plane; absent at the root or for an unknown handle.
    virtual std::optional<PropertyDictionary> searchForParentOf(std::uint32_t entry) const = 0;
    // isObject:conformTo: - whether the entry is of the class or of a class derived from it.
    virtual bool isObject(std::uint32_t entry, const std::string& conformTo) const = 0;
};

}  // namespace macosnative
