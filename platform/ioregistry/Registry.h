#pragma once
// Where the registry's entries come from: the machine's own facts (SysfsRegistry) or a recorded
// registry (RecordedRegistry, for tests and demonstrations).
//
//   std::shared_ptr<const Registry> registry = std::make_shared<SysfsRegistry>();
//   if (auto snapshot = registry->snapshot()) for (const auto& e : snapshot->matching("IOMedia")) ...
//
// Implementations are immutable and safe to call from any thread at the same time.

#include <memory>

#include "platform/ioregistry/RegistrySnapshot.h"

namespace platform::ioregistry {

class Registry {
public:
    virtual ~Registry() = default;

    // The service plane as it is now; null when the registry cannot be read at all.
    virtual std::shared_ptr<const RegistrySnapshot> snapshot() const = 0;
};

}  // namespace platform::ioregistry
