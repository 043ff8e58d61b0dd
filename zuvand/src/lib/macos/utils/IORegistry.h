#pragma once
// The telemetry code's I/O-registry searches over platform/ioregistry: the machine's registry by
// default, or one a test gives (a recorded registry, a /sys tree of its own).
//
//   telemetry::macos::IORegistry registry;                     // the machine's
//   telemetry::macos::IORegistry recorded(platform::ioregistry::RecordedRegistry::loadFile(path));
//   auto media = recorded.SearchIORegistry("IOMedia", [](const PropertyDictionary& p) { ... });
//   auto board = recorded.FetchFromIORegistryPath("IODeviceTree:/", [](const PropertyDictionary& p) { ... });
//
// Each search reads the registry anew. Stateless apart from the registry it reads; any thread.

#include <optional>
#include <string_view>
#include <vector>

#include "platform/ioregistry/Registry.h"
#include "src/lib/macos/utils/IIORegistry.h"

namespace telemetry::macos {

class IORegistry : public IIORegistry {
public:
    // The machine's registry.
    IORegistry();
    // A null registry is one that cannot be read: every search answers empty.
    explicit IORegistry(std::shared_ptr<const platform::ioregistry::Registry> registry);

    std::unique_ptr<IORegistryItem> searchFor(const sarvik::PlatformString& className,
                                              const IORegistryPredicate& predicate) const override;
    std::unique_ptr<IORegistryItem> searchForParent(io_registry_entry_t entry,
                                                    const IORegistryPredicate& predicate) const override;

    // What builder makes of the properties of the entry at the path ("IODeviceTree:/",
    // "IOService:/"), or an empty record when there is no such entry.
    template <typename Builder>
    auto FetchFromIORegistryPath(std::string_view path, Builder&& builder) const {
        using Record = decltype(builder(std::declval<const platform::plist::PropertyDictionary&>()));
        const auto properties = PropertiesAtPath(path);
        return properties ? builder(*properties) : Record{};
    }

    // What builder makes of the properties of each service of the class, in registration order.
    template <typename Builder>
    auto SearchIORegistry(const sarvik::PlatformString& className, Builder&& builder) const {
        using Record = decltype(builder(std::declval<const platform::plist::PropertyDictionary&>()));
        std::vector<Record> records;
        for (const auto& properties : PropertiesOfClass(className))
            records.push_back(builder(properties));
        return records;
    }

    std::optional<platform::plist::PropertyDictionary> PropertiesAtPath(std::string_view path) const;
    std::vector<platform::plist::PropertyDictionary> PropertiesOfClass(const sarvik::PlatformString& className) const;

private:
    std::shared_ptr<const platform::ioregistry::Registry> m_registry;
};

}  // namespace telemetry::macos
