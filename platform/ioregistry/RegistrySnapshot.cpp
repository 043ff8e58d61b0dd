// Snapshots keep their entries in one list in registration order; searches walk it, which is
// what the registry's own matching iterator does.
#include "platform/ioregistry/RegistrySnapshot.h"

#include "platform/plist/PropertyValue.h"

namespace platform::ioregistry {

RegistrySnapshot::Builder::Builder(std::string identityPrefix, plist::PropertyDictionary rootProperties)
    : m_identityPrefix(std::move(identityPrefix)) {
    m_entries.push_back(std::make_shared<const RegistryEntry>(m_identityPrefix + "Root", "Root",
                                                              std::vector<std::string>{"IORegistryEntry", "OSObject"},
                                                              std::move(rootProperties), nullptr));
}

std::shared_ptr<const RegistryEntry> RegistrySnapshot::Builder::add(const std::shared_ptr<const RegistryEntry>& parent,
                                                                    std::string_view key, std::string name,
                                                                    std::vector<std::string> classChain,
                                                                    plist::PropertyDictionary properties) {
    std::string identity = parent->identity();
    identity += '/';
    identity += key;
    identity += ':';
    identity += classChain.empty() ? std::string() : classChain.front();
    auto entry = std::make_shared<const RegistryEntry>(std::move(identity), std::move(name), std::move(classChain),
                                                       std::move(properties), parent);
    m_entries.push_back(entry);
    return entry;
}

std::shared_ptr<const RegistrySnapshot> RegistrySnapshot::Builder::finish() && {
    return std::make_shared<const RegistrySnapshot>(Key{}, std::move(m_entries));
}

std::vector<std::shared_ptr<const RegistryEntry>> RegistrySnapshot::services() const {
    return std::vector<std::shared_ptr<const RegistryEntry>>(m_entries.begin() + 1, m_entries.end());
}

std::vector<std::shared_ptr<const RegistryEntry>> RegistrySnapshot::matching(std::string_view className) const {
    std::vector<std::shared_ptr<const RegistryEntry>> found;
    for (auto entry = m_entries.begin() + 1; entry != m_entries.end(); ++entry) {
        if ((*entry)->conformsTo(className)) {
            found.push_back(*entry);
        }
    }
    return found;
}

std::shared_ptr<const RegistryEntry> RegistrySnapshot::entryAtPath(std::string_view path) const {
    if (path == "IOService:/") {
        return root();
    }
    if (path == "IODeviceTree:/") {
        const auto platform = matching("IOPlatformExpertDevice");
        return platform.empty() ? nullptr : platform.front();
    }
    return nullptr;
}

}  // namespace platform::ioregistry
