// Searches walk the parts that can hold their class, each in registration order, which is what
// the registry's own matching iterator does.
#include "platform/ioregistry/RegistrySnapshot.h"

#include "platform/plist/PropertyValue.h"

namespace platform::ioregistry {
namespace {

// A recording's entries: one part, the root first, every entry already known.
class ListedParts final : public RegistrySnapshot::Parts {
public:
    // The list must hold at least the root, since front() and begin() + 1 are undefined on an
    // empty one; Builder's constructor sees to that. Splitting the root off here keeps it out of
    // services() and matching(), which read only m_services.
    explicit ListedParts(RegistrySnapshot::Entries entries)
        : m_root(entries.front()), m_services(entries.begin() + 1, entries.end()) {}

    const std::shared_ptr<const RegistryEntry>& root() const override { return m_root; }
    std::size_t count() const override { return 1; }
    // Nothing is recorded about which classes a recording holds, so the answer is yes for any
    // class and matching() then tests the entries one by one.
    bool mayHold(std::size_t, std::string_view) const override { return true; }
    const RegistrySnapshot::Entries& part(std::size_t) const override { return m_services; }

private:
    std::shared_ptr<const RegistryEntry> m_root;
    RegistrySnapshot::Entries m_services;
};

}  // namespace

RegistrySnapshot::Builder::Builder(std::string identityPrefix, plist::PropertyDictionary rootProperties)
    : m_identityPrefix(std::move(identityPrefix)) {
    // The root has to be the first element: Builder::root() returns the front of the list, and
    // ListedParts takes the front as the root and the rest as services.
    m_entries.push_back(std::make_shared<const RegistryEntry>(
        m_identityPrefix + "Root", "Root", std::vector<std::string>{"IORegistryEntry", "OSObject"},
        std::move(rootProperties), std::shared_ptr<const RegistryEntry>()));
}

std::shared_ptr<const RegistryEntry> RegistrySnapshot::Builder::add(const std::shared_ptr<const RegistryEntry>& parent,
                                                                    std::string_view key, std::string name,
                                                                    std::vector<std::string> classChain,
                                                                    plist::PropertyDictionary properties) {
    // The identity is a path of keys and classes built on the parent's. With the prefix "sysfs:",
    // a child of the root with key "/" and class IOPlatformExpertDevice gets
    // "sysfs:Root//:IOPlatformExpertDevice". Siblings that share both key and class would get the
    // same identity, so the key must differ between them. It is put together before the class
    // chain is moved away below.
    std::string identity = parent->identity();
    identity += '/';
    identity += key;
    identity += ':';
    // An empty chain has no front to read; the identity then ends at the colon.
    identity += classChain.empty() ? std::string() : classChain.front();
    auto entry = std::make_shared<const RegistryEntry>(std::move(identity), std::move(name), std::move(classChain),
                                                       std::move(properties), parent);
    m_entries.push_back(entry);
    return entry;
}

// Callable only on an rvalue because it moves the entry list out, which leaves the builder without
// even its root.
std::shared_ptr<const RegistrySnapshot> RegistrySnapshot::Builder::finish() && {
    return std::make_shared<const RegistrySnapshot>(std::make_shared<const ListedParts>(std::move(m_entries)));
}

RegistrySnapshot::Entries RegistrySnapshot::services() const {
    Entries all;
    for (std::size_t index = 0; index < m_parts->count(); ++index) {
        const Entries& part = m_parts->part(index);
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

RegistrySnapshot::Entries RegistrySnapshot::matching(std::string_view className) const {
    Entries found;
    for (std::size_t index = 0; index < m_parts->count(); ++index) {
        // Asked before part(), because fetching a part may mean reading it from the system; the
        // order of these two calls is what keeps a search cheap.
        if (!m_parts->mayHold(index, className)) {
            continue;
        }
        for (const auto& entry : m_parts->part(index)) {
            if (entry->conformsTo(className)) {
                found.push_back(entry);
            }
        }
    }
    return found;
}

std::shared_ptr<const RegistryEntry> RegistrySnapshot::entryAtPath(std::string_view path) const {
    if (path == "IOService:/") {
        return root();
    }
    if (path == "IODeviceTree:/") {
        // Parts are walked in order and entries keep their order within a part, so the front is
        // the first one registered.
        const auto platform = matching("IOPlatformExpertDevice");
        return platform.empty() ? nullptr : platform.front();
    }
    return nullptr;
}

}  // namespace platform::ioregistry
