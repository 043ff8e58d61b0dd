#pragma once
// Handles of registry entries: the unsigned 32-bit numbers callers carry ("Entry Object") and
// later hand back to find the entry again. A handle stays valid while a hold on it lives; holds on
// the same entry (by identity, across snapshots) share one handle, which then names the newest
// snapshot's entry, as one object of the registry keeps one name in a process.
//
//   std::shared_ptr<const EntryHold> hold = EntryHandles::shared().retain(entry);
//   uint32_t handle = hold->handle();
//   ...
//   auto again = EntryHandles::shared().lookup(handle);   // null once every hold is gone
//
// Process-wide, never destroyed; thread-safe.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ioregistry/RegistryEntry.h"

namespace platform::ioregistry {

class EntryHandles;

class EntryHold {
public:
    EntryHold(EntryHandles& handles, std::uint32_t handle) : m_handles(handles), m_handle(handle) {}
    ~EntryHold();
    EntryHold(const EntryHold&) = delete;
    EntryHold& operator=(const EntryHold&) = delete;

    std::uint32_t handle() const { return m_handle; }

private:
    EntryHandles& m_handles;
    std::uint32_t m_handle;
};

class EntryHandles {
public:
    static EntryHandles& shared();

    std::shared_ptr<const EntryHold> retain(std::shared_ptr<const RegistryEntry> entry);
    // The entry of a handle that a hold keeps valid; null for any other number.
    std::shared_ptr<const RegistryEntry> lookup(std::uint32_t handle) const;

    // For EntryHold.
    void release(std::uint32_t handle);

    EntryHandles() = default;
    EntryHandles(const EntryHandles&) = delete;
    EntryHandles& operator=(const EntryHandles&) = delete;

private:
    struct Slot {
        std::string identity;
        std::shared_ptr<const RegistryEntry> entry;
        std::size_t holds = 0;
    };

    std::uint32_t nextFreeHandleLocked();

    mutable std::mutex m_mutex;
    std::uint32_t m_next = 0x1003;
    std::map<std::uint32_t, Slot> m_slots;
    std::map<std::string, std::uint32_t> m_byIdentity;
};

}  // namespace platform::ioregistry
