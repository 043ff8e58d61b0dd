// The handle table: one slot per entry identity that some hold keeps, counted by its holds.
// Handle numbers start where the platform's own names of kernel objects start and are not reused
// while in use.
#include "platform/ioregistry/EntryHandles.h"

#include "platform/base/NoDestructor.h"

namespace platform::ioregistry {

EntryHold::~EntryHold() {
    m_handles.release(m_handle);
}

EntryHandles& EntryHandles::shared() {
    // Never destroyed: dictionaries held by statics may let go of their holds during exit.
    static base::NoDestructor<EntryHandles> handles;
    return *handles;
}

std::shared_ptr<const EntryHold> EntryHandles::retain(std::shared_ptr<const RegistryEntry> entry) {
    std::lock_guard lock(m_mutex);
    std::uint32_t handle = 0;
    if (const auto found = m_byIdentity.find(entry->identity()); found != m_byIdentity.end()) {
        handle = found->second;
    } else {
        handle = nextFreeHandleLocked();
        m_byIdentity.emplace(entry->identity(), handle);
        m_slots[handle].identity = entry->identity();
    }
    Slot& slot = m_slots[handle];
    slot.entry = std::move(entry);
    ++slot.holds;
    return std::make_shared<const EntryHold>(*this, handle);
}

std::shared_ptr<const RegistryEntry> EntryHandles::lookup(std::uint32_t handle) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_slots.find(handle);
    return found == m_slots.end() ? nullptr : found->second.entry;
}

void EntryHandles::release(std::uint32_t handle) {
    std::shared_ptr<const RegistryEntry> last;
    std::lock_guard lock(m_mutex);
    const auto found = m_slots.find(handle);
    if (found == m_slots.end() || --found->second.holds > 0) {
        return;
    }
    last = std::move(found->second.entry);
    m_byIdentity.erase(found->second.identity);
    m_slots.erase(found);
}

std::uint32_t EntryHandles::nextFreeHandleLocked() {
    while (m_next == 0 || m_slots.count(m_next) != 0) {
        ++m_next;
    }
    return m_next++;
}

}  // namespace platform::ioregistry
