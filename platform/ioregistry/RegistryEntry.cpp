// Registry entries: plain immutable records; the one question they answer is class conformance.
#include "platform/ioregistry/RegistryEntry.h"

#include <algorithm>

#include "platform/plist/PropertyValue.h"

namespace platform::ioregistry {

RegistryEntry::RegistryEntry(std::string identity, std::string name, std::vector<std::string> classChain,
                             plist::PropertyDictionary properties, std::shared_ptr<const RegistryEntry> parent)
    : m_identity(std::move(identity)),
      m_name(std::move(name)),
      m_classChain(classChain.empty() ? std::vector<std::string>{"OSObject"} : std::move(classChain)),
      m_properties(std::move(properties)),
      m_parent(std::move(parent)) {}

bool RegistryEntry::conformsTo(std::string_view className) const {
    return std::find(m_classChain.begin(), m_classChain.end(), className) != m_classChain.end();
}

}  // namespace platform::ioregistry
