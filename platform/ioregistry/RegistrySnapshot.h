#pragma once
// The registry's service plane at one moment: a root entry and every entry below it, in the
// order the registry registered them (each parent before its children).
//
//   RegistrySnapshot::Builder builder("sysfs:");
//   auto platform = builder.add(builder.root(), "/", "Linux", {"IOPlatformExpertDevice", ...}, properties);
//   std::shared_ptr<const RegistrySnapshot> snapshot = std::move(builder).finish();
//   for (const auto& media : snapshot->matching("IOMedia")) ...
//
// Immutable once finished; shared by the entries' holders and safe to read from any thread.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ioregistry/RegistryEntry.h"

namespace platform::ioregistry {

class RegistrySnapshot {
    struct Key {
        explicit Key() = default;
    };

public:
    class Builder {
    public:
        // Identities of the snapshot's entries start with `identityPrefix`, which names the registry.
        explicit Builder(std::string identityPrefix, plist::PropertyDictionary rootProperties = {});

        // A copy: adding entries moves the list, so a reference into it would not last.
        std::shared_ptr<const RegistryEntry> root() const { return m_entries.front(); }
        // `key` tells the entry from its siblings (a device path, a position); it becomes part of the
        // entry's identity.
        std::shared_ptr<const RegistryEntry> add(const std::shared_ptr<const RegistryEntry>& parent,
                                                 std::string_view key, std::string name,
                                                 std::vector<std::string> classChain,
                                                 plist::PropertyDictionary properties);
        std::shared_ptr<const RegistrySnapshot> finish() &&;

    private:
        std::string m_identityPrefix;
        std::vector<std::shared_ptr<const RegistryEntry>> m_entries;
    };

    // The root of the plane: "Root", of class IORegistryEntry, not a service.
    const std::shared_ptr<const RegistryEntry>& root() const { return m_entries.front(); }
    // Every entry below the root, parents before children.
    std::vector<std::shared_ptr<const RegistryEntry>> services() const;
    // The services of the class or of a class derived from it, in registration order.
    std::vector<std::shared_ptr<const RegistryEntry>> matching(std::string_view className) const;
    // "IOService:/" is the root; "IODeviceTree:/" the platform's device (the first service of
    // class IOPlatformExpertDevice). Null for any other path or when there is no such entry.
    std::shared_ptr<const RegistryEntry> entryAtPath(std::string_view path) const;

    // Made by a Builder only.
    RegistrySnapshot(Key, std::vector<std::shared_ptr<const RegistryEntry>> entries) : m_entries(std::move(entries)) {}

private:
    std::vector<std::shared_ptr<const RegistryEntry>> m_entries;
};

}  // namespace platform::ioregistry
