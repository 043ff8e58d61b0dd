// Each answered dictionary holds the entry's handle under "Entry Object" and keeps the hold that
// makes the handle valid, so the handle lives exactly as long as some copy of the dictionary.
#include "MacOSNative/macOS/Common/IORegistry.h"

#include "platform/ioregistry/EntryHandles.h"
#include "platform/ioregistry/SysfsRegistry.h"

namespace macosnative {
namespace {

using platform::ioregistry::EntryHandles;
using platform::ioregistry::RegistryEntry;
using platform::plist::PropertyNumber;
using platform::plist::PropertyValue;

PropertyDictionary WithHandle(const std::shared_ptr<const RegistryEntry>& entry) {
    PropertyDictionary properties = entry->properties();
    auto hold = EntryHandles::shared().retain(entry);
    properties.set(IORegistry::entry::entryObject, PropertyValue(PropertyNumber::fromUInt64(hold->handle())));
    properties.keepAlive(std::move(hold));
    return properties;
}

}  // namespace

IORegistry::IORegistry() : IORegistry(std::make_shared<platform::ioregistry::SysfsRegistry>()) {}

IORegistry::IORegistry(std::shared_ptr<const platform::ioregistry::Registry> registry)
    : registry_(std::move(registry)) {}

std::optional<std::vector<PropertyDictionary>> IORegistry::searchFor(const std::string& className) const {
    const auto snapshot = registry_ ? registry_->snapshot() : nullptr;
    if (!snapshot) {
        return std::nullopt;
    }
    std::vector<PropertyDictionary> found;
    for (const auto& service : snapshot->matching(className)) {
        found.push_back(WithHandle(service));
    }
    return found;
}

std::optional<PropertyDictionary> IORegistry::searchForParentOf(std::uint32_t entry) const {
    const auto found = EntryHandles::shared().lookup(entry);
    if (!found || !found->parent()) {
        return std::nullopt;
    }
    return WithHandle(found->parent());
}

bool IORegistry::isObject(std::uint32_t entry, const std::string& conformTo) const {
    const auto found = EntryHandles::shared().lookup(entry);
    return found && found->conformsTo(conformTo);
}

}  // namespace macosnative
