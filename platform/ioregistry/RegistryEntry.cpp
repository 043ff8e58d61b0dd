// Registry entries: plain immutable records; the one question they answer is class conformance.
// A parent found later is written once, under the entry's once-flag, and only read after it.
#include "platform/ioregistry/RegistryEntry.h"

#include <algorithm>

#include "platform/plist/PropertyValue.h"

namespace platform::ioregistry {
namespace {

std::vector<std::string> chainOrBase(std::vector<std::string> classChain) {
    return classChain.empty() ? std::vector<std::string>{"OSObject"} : std::move(classChain);
}

}  // namespace

RegistryEntry::RegistryEntry(std::string identity, std::string name, std::vector<std::string> classChain,
                             plist::PropertyDictionary properties, std::shared_ptr<const RegistryEntry> parent)
    : m_identity(std::move(identity)),
      m_name(std::move(name)),
      m_classChain(chainOrBase(std::move(classChain))),
      m_properties(std::move(properties)),
      m_parent(std::move(parent)) {}

RegistryEntry::RegistryEntry(std::string identity, std::string name, std::vector<std::string> classChain,
                             plist::PropertyDictionary properties, ParentFinder findParent)
    : m_identity(std::move(identity)),
      m_name(std::move(name)),
      m_classChain(chainOrBase(std::move(classChain))),
      m_properties(std::move(properties)),
      m_findParent(std::move(findParent)) {}

bool RegistryEntry::conformsTo(std::string_view className) const {
    return std::find(m_classChain.begin(), m_classChain.end(), className) != m_classChain.end();
}

std::shared_ptr<const RegistryEntry> RegistryEntry::parent() const {
    std::call_once(m_parentFound, [this] {
        if (m_findParent) {
            m_parent = m_findParent();
            m_findParent = nullptr;  // what it held is needed no more
        }
    });
    return m_parent;
}

}  // namespace platform::ioregistry
