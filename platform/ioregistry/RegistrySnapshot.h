#pragma once
// The registry's service plane at one moment: a root entry and every entry below it, in the
// order the registry registered them (each parent before its children). A snapshot is made of
// parts, one kind of hardware each, and a search reads only the parts that can hold its class;
// a part is read once, at its first search.
//
//   RegistrySnapshot::Builder builder("sysfs:");
//   auto platform = builder.add(builder.root(), "/", "Linux", {"IOPlatformExpertDevice", ...}, properties);
//   std::shared_ptr<const RegistrySnapshot> snapshot = std::move(builder).finish();
//   for (const auto& media : snapshot->matching("IOMedia")) ...
//
// Immutable once made (reading a part is not a change a reader can see); shared by the entries'
// holders and safe to read from any thread.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ioregistry/RegistryEntry.h"

namespace platform::ioregistry {

class RegistrySnapshot {
public:
    using Entries = std::vector<std::shared_ptr<const RegistryEntry>>;

    // Where a snapshot's entries come from, a part at a time. Implementations are safe to call
    // from any thread at the same time.
    class Parts {
    public:
        virtual ~Parts() = default;
        virtual const std::shared_ptr<const RegistryEntry>& root() const = 0;
        virtual std::size_t count() const = 0;
        // False only when part `index` can hold no entry that conforms to the class.
        virtual bool mayHold(std::size_t index, std::string_view className) const = 0;
        // The part's entries in registration order; the same list at every call.
        virtual const Entries& part(std::size_t index) const = 0;
    };

    // A snapshot whose entries are all given at once (a recording).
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
        Entries m_entries;
    };

    explicit RegistrySnapshot(std::shared_ptr<const Parts> parts) : m_parts(std::move(parts)) {}

    // The root of the plane: "Root", of class IORegistryEntry, not a service.
    const std::shared_ptr<const RegistryEntry>& root() const { return m_parts->root(); }
    // Every entry below the root, parents before children.
    Entries services() const;
    // The services of the class or of a class derived from it, in registration order.
    Entries matching(std::string_view className) const;
    // "IOService:/" is the root; "IODeviceTree:/" the platform's device (the first service of
    // class IOPlatformExpertDevice). Null for any other path or when there is no such entry.
    std::shared_ptr<const RegistryEntry> entryAtPath(std::string_view path) const;

private:
    std::shared_ptr<const Parts> m_parts;
};

}  // namespace platform::ioregistry
