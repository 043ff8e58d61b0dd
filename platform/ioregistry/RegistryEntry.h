#pragma once
// One entry of the I/O registry's service plane as a snapshot read it: its name, its class with
// the classes it derives from, its properties and its parent.
//
//   if (entry->conformsTo("IOMedia")) use(entry->properties().text("BSD Name"));
//   for (auto up = entry->parent(); up; up = up->parent()) ...
//
// Immutable once made (by a RegistrySnapshot); shared by the snapshot, its children and any
// handle hold (EntryHandles.h), and safe to read from any thread. A parent in another part of
// a snapshot (RegistrySnapshot.h) is found when it is first asked for, and kept from then on.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist/PropertyDictionary.h"

namespace platform::ioregistry {

class RegistryEntry {
public:
    // Finds the parent when it is first asked for; null for none.
    using ParentFinder = std::function<std::shared_ptr<const RegistryEntry>()>;

    // `classChain` runs from the entry's own class to the base of all classes; `identity` names
    // the same entry in every snapshot of one registry (and nothing in another registry).
    RegistryEntry(std::string identity, std::string name, std::vector<std::string> classChain,
                  plist::PropertyDictionary properties, std::shared_ptr<const RegistryEntry> parent);
    RegistryEntry(std::string identity, std::string name, std::vector<std::string> classChain,
                  plist::PropertyDictionary properties, ParentFinder findParent);

    const std::string& identity() const { return m_identity; }
    const std::string& name() const { return m_name; }
    const std::string& className() const { return m_classChain.front(); }
    const std::vector<std::string>& classChain() const { return m_classChain; }
    // True when the entry is of the class or of a class derived from it.
    bool conformsTo(std::string_view className) const;
    const plist::PropertyDictionary& properties() const { return m_properties; }
    // Null for the root of the plane.
    std::shared_ptr<const RegistryEntry> parent() const;

private:
    std::string m_identity;
    std::string m_name;
    std::vector<std::string> m_classChain;
    plist::PropertyDictionary m_properties;
    mutable std::once_flag m_parentFound;
    mutable ParentFinder m_findParent;
    mutable std::shared_ptr<const RegistryEntry> m_parent;
};

}  // namespace platform::ioregistry
